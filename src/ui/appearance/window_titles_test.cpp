/*
 * Checks titles at three levels: the text for one label, a refresh called directly on the main
 * thread, and the refresh task fed by a real mediator. Tests open windows in English, switch the
 * localiser to a German bundle and then compare the window snapshots and the emitted events.
 * Because the task runs on a worker thread and posts to the main one, its tests wait for an event
 * or a report and then drain the main thread before they count. Emitted events add up within a
 * test unless cleared.
 */
#include "ui/appearance/window_titles.h"

#include <atomic>

#include "lib/runtime/runtime.h"
#include "lib/runtime/spawn_reported.h"
#include "support/wait_until.h"
#include "ui/appearance/appearance_test_support.h"

namespace tw::ui::appearance {
namespace {

namespace shell = platform::shell;
namespace l10n = features::l10n;
using testing::AppearanceTest;
using ::testing::ElementsAre;
using zodovud::config_change::ConfigChange;
using zodovud::config_change::Mediator;

// The main title carries `(de)` because its English text is the bare `Tarnwhistle`; without the
// difference a refresh of that window could not be seen.
const l10n::TestBundle::Texts kGerman = {
    {"common_app_name_short", "Tarnwhistle"},
    {"app_window_title_main", "Tarnwhistle (de)"},
    {"app_window_title_settings", "Einstellungen"},
    {"app_window_title_debug_traces", "Fehlerprotokolle"},
    {"app_window_title_media_preview", "Medienvorschau"},
    {"app_window_title_popover", "Ablage"},
};

class WindowTitlesTest : public AppearanceTest {
 protected:
  // Returns void because `ASSERT_TRUE` needs it; a failed creation ends this helper, not the
  // calling test.
  void open(std::initializer_list<const zodovud::config::WindowConfig*> records) {
    for (const auto* record : records)
      ASSERT_TRUE(create(*record)) << record->label();
  }
  void speak_german() {
    l10n::use_active_bundle(*localiser_, std::make_shared<l10n::TestBundle>(kGerman));
  }
  // The refresh belongs on the main thread, so it runs there and its result comes back through
  // `done`. The closure writes to a local by reference and must have finished when `on_main`
  // returns; `not run` marks a closure that never ran.
  Result<void> refresh() {
    std::optional<Result<void>> done;
    running_->on_main([&] { done = window_titles_refresh_all(*app_); });
    return done ? *done : fail("not run");
  }
  // Each "window-title-changed" as "target: title", in the order sent.
  std::vector<std::string> title_events() {
    std::vector<std::string> out;
    for (const auto& e : app_->emitted()) {
      if (e.event != kWindowTitleChangedEvent) continue;
      // An event without a target would read `(all): ...` and so fail a comparison that expects
      // one window's label.
      out.push_back(e.target.value_or("(all)") + ": " + e.payload.get<std::string>());
    }
    return out;
  }
};

TEST_F(WindowTitlesTest, EachLabelHasItsTitleAndAnyOtherTheShortNameWithOneReport) {
  const std::pair<std::string, std::string> known[] = {
      {"main", "Tarnwhistle"},
      {"settings", "Settings"},
      {"debug_traces", "Debug traces"},
      {"media_preview", "Media preview"},
      {"popover", "Tarnwhistle drop zone"},
  };
  for (const auto& [label, title] : known)
    EXPECT_EQ(window_title_for_label(*app_, label), title) << label;
  EXPECT_TRUE(reports_.reports().empty());

  // Near misses on purpose: a capital, a trailing space and another word show that labels are
  // neither folded nor trimmed.
  for (const std::string label : {"Main", "main ", "preview"}) {
    // Emptied each round, so that the count of one belongs to this label alone.
    reports_.sink().clear();
    EXPECT_EQ(window_title_for_label(*app_, label), "Tarnwhistle") << label;
    const auto reports = reports_.reports();
    ASSERT_EQ(reports.size(), 1u) << label;
    EXPECT_EQ(reports[0].key, "window-title-unknown-window-id");
    EXPECT_THAT(reports[0].causes, ElementsAre("unknown-window-id " + label));
  }

  // No bundle has the message: its key is the title.
  l10n::l10n_set_bundle_slot(localiser_->runtime()->fallback_bundle,
                             std::make_shared<l10n::TestBundle>(l10n::TestBundle::Texts{}));
  EXPECT_EQ(window_title_for_label(*app_, "settings"), "app_window_title_settings");
}

TEST_F(WindowTitlesTest, ARefreshRetitlesTheOpenWindowsAndTellsEachItsOwnTitle) {
  const auto& w = config_.app_windows;
  open({&w.main, &w.settings});
  speak_german();
  ASSERT_TRUE(refresh());
  EXPECT_EQ(window("main").title, "Tarnwhistle (de)");
  EXPECT_EQ(window("settings").title, "Einstellungen");
  EXPECT_THAT(title_events(), ElementsAre("main: Tarnwhistle (de)", "settings: Einstellungen"));
}

TEST_F(WindowTitlesTest, TheFirstFailureEndsTheRefreshAndLeavesTheRestAsTheyWere) {
  const auto& w = config_.app_windows;
  open({&w.main, &w.settings, &w.debug_traces, &w.media_preview, &w.popover});
  speak_german();
  {
    // `settings` is second in the refresh order: `main` before it is retitled and told, and the
    // three after it are not reached.
    shell::ScopedWindowOperationFailure refused(*app_, shell::WindowOperation::kSetTitle,
                                                "settings", "title refused");
    auto r = refresh();
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error().chain(), ElementsAre("window-set-title label=settings",
                                               "shell-window-set-title", "title refused"));
  }
  EXPECT_EQ(window("main").title, "Tarnwhistle (de)");
  EXPECT_EQ(window("settings").title, "Settings");
  EXPECT_EQ(window("debug_traces").title, "Debug traces");
  EXPECT_EQ(window("media_preview").title, "Media preview");
  EXPECT_EQ(window("popover").title, "Tarnwhistle drop zone");
  EXPECT_THAT(title_events(), ElementsAre("main: Tarnwhistle (de)"));

  app_->clear_emitted();
  shell::ScopedEmitFailure emit_refused(*app_, "emit refused", kWindowTitleChangedEvent);
  auto r = refresh();
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().chain(),
              ElementsAre("window-emit-title-changed label=main", "emit refused"));
  // Setting this title is no longer refused, but the refresh ended at `main`, whose event could
  // not be sent.
  EXPECT_EQ(window("settings").title, "Settings");
}

// The refresh task subscribed to the real mediator.
class WindowTitlesOnChangeTest : public WindowTitlesTest {
 protected:
  // The mediator gets the sending end and the task the receiving end, so `notify` drives the code
  // under test by the same route as a real change.
  WindowTitlesOnChangeTest() {
    auto [sender, receiver] =
        make_channel<ConfigChange>(zodovud::config_change::kConfigChangeChannelCapacity);
    config_change_mediator_subscribe(mediator_, std::move(sender));
    runtime::spawn_reported(rt_.executor(), run(app_, std::move(receiver), ended_),
                            "window-titles-test-task-failed");
  }
  // Closing the mediator lets the task's receive loop end. The wait comes before the members are
  // destroyed, so the task does not run on into their destruction.
  ~WindowTitlesOnChangeTest() override {
    config_change_mediator_close(mediator_);
    EXPECT_TRUE(tw::testing::wait_until([&] { return ended_->load(); }));
  }
  // Static, with its arguments held in the coroutine frame, so the task does not depend on the
  // fixture object. `ended` is shared for the same reason and is set only after the refresh loop
  // has returned.
  static boost::asio::awaitable<void> run(std::weak_ptr<shell::App> app,
                                          Receiver<ConfigChange> receiver,
                                          std::shared_ptr<std::atomic<bool>> ended) {
    co_await window_titles_refresh_on_change(std::move(app), std::move(receiver));
    ended->store(true);
  }
  void notify(ConfigChange change) { config_change_mediator_notify(mediator_, change); }
  // Waits for at least `n` events, drains the main thread so that late ones arrive, then asks for
  // exactly `n`; a surplus refresh fails the test. `n` counts from the start of the test.
  bool wait_for_title_events(std::size_t n) {
    const bool reached = tw::testing::wait_until([&] { return title_events().size() >= n; });
    running_->drain();
    return reached && title_events().size() == n;
  }

  // Stands before `mediator_`, which takes its executor: members are built in the order of
  // declaration.
  runtime::Runtime rt_{{.worker_threads = 2}};
  Mediator mediator_{rt_.executor()};
  std::shared_ptr<std::atomic<bool>> ended_ = std::make_shared<std::atomic<bool>>(false);
};

TEST_F(WindowTitlesOnChangeTest,
       ALocaleChangeRetitlesOpenWindowsAndLaterOnesStartInTheNewLanguage) {
  const auto& w = config_.app_windows;
  open({&w.main, &w.settings});
  speak_german();
  notify(ConfigChange::LocaleChanged);
  ASSERT_TRUE(wait_for_title_events(2));
  EXPECT_THAT(title_events(), ElementsAre("main: Tarnwhistle (de)", "settings: Einstellungen"));
  EXPECT_EQ(window("main").title, "Tarnwhistle (de)");
  EXPECT_EQ(window("settings").title, "Einstellungen");
  // Creation sends no title event, so the count stays at 2 here.
  open({&w.debug_traces});
  EXPECT_EQ(window("debug_traces").title, "Fehlerprotokolle");

  // Every kind refreshes, and every notice gets its own refresh.
  notify(ConfigChange::RemoteConfigManifestInitialised);
  // Three windows are open now, so one notice adds three events: 2 + 3 = 5.
  ASSERT_TRUE(wait_for_title_events(5));
  notify(ConfigChange::TranslationsUpdated);
  notify(ConfigChange::DependenciesChanged);
  // Two notices with three windows each add six: 5 + 6 = 11. Notices merged into one refresh would
  // stop at 8.
  ASSERT_TRUE(wait_for_title_events(11));
  EXPECT_TRUE(reports_.reports().empty());
}

TEST_F(WindowTitlesOnChangeTest, FailuresAreReportedAndTheTaskGoesOn) {
  const auto& w = config_.app_windows;
  open({&w.main, &w.settings});
  auto reported = [&](std::string_view key) {
    return tw::testing::wait_until([&] {
      for (const auto& r : reports_.reports())
        if (r.key == key) return true;
      return false;
    });
  };
  {
    // The failure has to last until the report is seen, since the task posts at a time of its own;
    // hence the wait inside the scope.
    shell::ScopedMainThreadPostFailure refused(*app_, "posting refused");
    notify(ConfigChange::LocaleChanged);
    ASSERT_TRUE(reported("window-titles-refresh-main-thread-error"));
  }
  EXPECT_THAT(reports_.reports().at(0).causes,
              ElementsAre("window-titles-refresh-main-thread-error posting refused"));
  EXPECT_TRUE(title_events().empty());
  {
    shell::ScopedWindowOperationFailure refused(*app_, shell::WindowOperation::kSetTitle,
                                                "settings", "title refused");
    notify(ConfigChange::LocaleChanged);
    ASSERT_TRUE(reported("window-titles-refresh-after-config-change-error"));
    running_->drain();
  }
  EXPECT_EQ(reports_.reports().at(1).causes.at(0), "window-set-title label=settings");
  // The language was not switched in this test, so the text is still English; `main` was told
  // before `settings` failed.
  EXPECT_THAT(title_events(), ElementsAre("main: Tarnwhistle"));
  {
    shell::ScopedEmitFailure refused(*app_, "emit refused", kWindowTitleChangedEvent);
    notify(ConfigChange::LocaleChanged);
    // Waits for the count, not the key: the second report has the same key, so `reported` would
    // return at once.
    ASSERT_TRUE(tw::testing::wait_until([&] { return reports_.reports().size() == 3; }));
    running_->drain();
  }
  EXPECT_EQ(reports_.reports().at(2).key, "window-titles-refresh-after-config-change-error");
  EXPECT_EQ(reports_.reports().at(2).causes.at(0), "window-emit-title-changed label=main");
  notify(ConfigChange::LocaleChanged);
  // One event from the refresh that stopped at `settings`, plus two from this full one; the
  // refused one is not counted.
  ASSERT_TRUE(wait_for_title_events(3));
  EXPECT_EQ(reports_.reports().size(), 3u);
}

}  // namespace
}  // namespace tw::ui::appearance
