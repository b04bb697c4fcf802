// The deep-link actions over the services as the setup hook registers them: each link through the
// gate, its window in the headless shell's state, its failures in the recorded reports.
#include "zodovud/init/app_setup.h"

#include "zodovud/init/app_setup_test_support.h"

#include "features/analytics/report.h"
#include "features/deeplinks/handler.h"
#include "features/ext/engine/debug_traces.h"
#include "features/ext/sql/trace_database.h"
#include "features/frontend_events/state.h"
#include "platform/shell/shell_testing.h"
#include "support/wait_until.h"
#include "zodovud/config_change/config_change.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tw::zodovud::init::testing {
namespace {

struct ActionCase {
  std::string link;
  // The window the link opens, at this address; none: no window.
  std::optional<std::string> label;
  std::string address;
  // The one report the link gives, and the start of its innermost cause; none: no report.
  std::optional<std::string> key;
  std::string cause;
};

TEST_F(AppSetupTest, EachDeepLinkActionOpensItsWindowOrReportsItsFailure) {
  features::analytics::ScopedRecordingReports reports;
  auto app = build();
  ASSERT_TRUE(app_setup(*app, config_, {.start_initialise = false}));
  CloseMediator close_mediator{app};
  shell::RunningApp running(app, [](shell::App&, shell::RunEvent& e) {
    if (e.kind == shell::RunEventKind::kExitRequested) e.prevent_exit();
  });
  const ActionCase cases[] = {
      {.link = "tarnwhistle://desktop/settings/open?page=about",
       .label = "settings",
       .address = "/settings/about"},
      // Page names are compared byte for byte: any other text opens the first page.
      {.link = "TARNWHISTLE://desktop/settings/open?page=About",
       .label = "settings",
       .address = "/settings/general",
       .key = "deeplinks-fallback",
       .cause = "fallback-page page=Fallback"},
      {.link = "tarnwhistle://desktop/extensions/external/import?url=https%3A%2F%2Fx%2Fe.zip",
       .label = "settings",
       .address = "/settings/extensions?import_url=https://x/e.zip"},
      {.link = "tarnwhistle://desktop/settings/open/?page=about",
       .key = "deeplinks-ignored",
       .cause = "ignored-deeplink reason=unsupported-deeplink "
                "url=tarnwhistle://desktop/settings/open/?page=about"},
      {.link = "tarnwhistle://desktop/files/add?file_paths[x]=a",
       .key = "deeplinks-parse-error",
       .cause = "url=tarnwhistle://desktop/files/add?file_paths[x]=a "
                "error=deeplink-add-files-missing-paths"},
      // Without the initialisation task the extensions database is not open: the job query fails
      // and no window opens.
      {.link = "tarnwhistle://desktop/settings/debug-traces?job_id=j1",
       .key = "deeplinks-handle-error",
       .cause = "url=tarnwhistle://desktop/settings/debug-traces?job_id=j1 "
                "error=deeplinks-debug-traces-get-job-ids"},
  };
  const auto handler = app->state<features::deeplinks::Handler>();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    reports.sink().clear();
    running.on_main([&] {
      if (auto settings = app->get_window("settings")) ASSERT_TRUE(settings->navigate("/"));
    });
    features::deeplinks::deeplinks_handle_urls(*handler, {c.link});
    if (c.label) {
      ASSERT_TRUE(tw::testing::wait_until([&] {
        running.on_main([] {});
        const auto window = app->get_window(*c.label);
        return window && window->snapshot().url == c.address;
      })) << (app->get_window(*c.label) ? app->get_window(*c.label)->snapshot().url : "none");
      EXPECT_TRUE(app->get_window(*c.label)->snapshot().visible);
    }
    if (c.key) {
      ASSERT_TRUE(tw::testing::wait_until([&] { return !reports.keys().empty(); }));
      ASSERT_EQ(reports.keys(), std::vector<std::string>{*c.key});
      const auto causes = reports.reports().front().causes;
      ASSERT_FALSE(causes.empty());
      EXPECT_TRUE(causes.back().starts_with(c.cause)) << causes.back();
    } else {
      running.on_main([] {});
      EXPECT_TRUE(reports.keys().empty()) << reports.keys().front();
    }
  }
  EXPECT_FALSE(app->get_window("debug_traces"));
}

TEST_F(AppSetupTest, ALinkOfAHugePathIsQuotedCutInItsReportAndItsNotice) {
  features::analytics::ScopedRecordingReports reports;
  auto app = build();
  ASSERT_TRUE(app_setup(*app, config_, {.start_initialise = false}));
  CloseMediator close_mediator{app};
  shell::RunningApp running(app, [](shell::App&, shell::RunEvent& e) {
    if (e.kind == shell::RunEventKind::kExitRequested) e.prevent_exit();
  });
  // Too long for the file system, so the hand-over fails on it and names it.
  const std::string path = "/" + std::string(130'000, 'a');
  const std::string link = "tarnwhistle://desktop/files/add?file_paths=" + path;
  features::deeplinks::deeplinks_handle_urls(*app->state<features::deeplinks::Handler>(), {link});
  ASSERT_TRUE(tw::testing::wait_until([&] { return !reports.keys().empty(); }));
  ASSERT_EQ(reports.keys(), std::vector<std::string>{"deeplinks-handle-error"});
  const std::string text = reports.reports().front().causes.back();
  EXPECT_TRUE(text.starts_with("url=" + link.substr(0, 200) + "…(130044 bytes) error=")) << text;
  EXPECT_NE(text.find("path=" + path.substr(0, 200) + "…(130001 bytes)"), std::string::npos)
      << text;
  EXPECT_LT(text.size(), 2'000u);
  const auto notices = app->state<features::frontend_events::State>()->pending();
  ASSERT_EQ(notices.size(), 1u);
  const auto& toast = std::get<features::frontend_events::ShowErrorToast>(notices[0].event);
  EXPECT_EQ(toast.key, "deeplinkAddFiles");
  EXPECT_LT(toast.details.size(), 2'000u);
}

// Over the extensions database as the initialisation task opens it: the traced job the link
// names, else the newest one, else the page without a job.
TEST_F(AppSetupTest, ADebugTracesLinkShowsTheTracedJobItNamesElseTheNewest) {
  features::analytics::ScopedRecordingReports reports;
  auto app = build();
  ASSERT_TRUE(app_setup(*app, config_, {.start_initialise = false}));
  CloseMediator close_mediator{app};
  initialise(app);
  const auto database = app->state<features::ext::sql::Database>();
  shell::RunningApp running(app, [](shell::App&, shell::RunEvent& e) {
    if (e.kind == shell::RunEventKind::kExitRequested) e.prevent_exit();
  });
  const auto handler = app->state<features::deeplinks::Handler>();
  const auto shows = [&](const std::string& link, const std::string& address) {
    SCOPED_TRACE(link);
    running.on_main([&] {
      if (auto window = app->get_window("debug_traces")) {
        ASSERT_TRUE(window->navigate("/"));
      }
    });
    features::deeplinks::deeplinks_handle_urls(*handler, {link});
    // The window is made with its address and shown in one task of the main thread, which may
    // be under way while the address is read: the wait is for both.
    ASSERT_TRUE(tw::testing::wait_until([&] {
      running.on_main([] {});
      const auto window = app->get_window("debug_traces");
      if (!window) return false;
      const auto seen = window->snapshot();
      return seen.url == address && seen.visible;
    })) << (app->get_window("debug_traces") ? app->get_window("debug_traces")->snapshot().url
                                            : "none");
  };
  const std::string link = "tarnwhistle://desktop/settings/debug-traces";

  shows(link + "?job_id=job-old", "/debug-traces");
  shows(link, "/debug-traces");

  // The older job was traced first; the newest is the one whose first trace is latest.
  std::vector<Result<features::ext::engine::DebugTrace>> traces = {
      features::ext::engine::DebugTrace{"t1", "2026-01-01 10:00:00.000", "job-old", "/in/old.mp4",
                                        std::nullopt, "{}"},
      features::ext::engine::DebugTrace{"t2", "2026-01-02 10:00:00.000", "job-new", "/in/new.mp4",
                                        std::nullopt, "{}"},
      features::ext::engine::DebugTrace{"t3", "2026-01-03 10:00:00.000", "job-old", "/in/old.mp4",
                                        std::nullopt, "{}"}};
  runtime::block_on(rt_.executor(),
                    features::ext::engine::debug_trace_insert(
                        features::ext::sql::ext_sql_trace_database(*database), std::move(traces)));
  shows(link + "?job_id=job-old", "/debug-traces?job_id=job-old");
  shows(link + "?job_id=unknown", "/debug-traces?job_id=job-new");
  shows(link, "/debug-traces?job_id=job-new");
  // Ids are compared exactly.
  shows(link + "?job_id=job-old%20", "/debug-traces?job_id=job-new");
  EXPECT_TRUE(reports.keys().empty()) << reports.keys().front();
}

}  // namespace
}  // namespace tw::zodovud::init::testing
