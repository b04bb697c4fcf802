/*
 * Exercises the waiting list, the gate and the report of an ignored link. The fixture records the
 * links that reach the actions instead of carrying them out, and runs their tasks on a run time
 * with a single worker. Tests call settle() before they check what arrived, so that an absence
 * means the link was dropped or kept and not merely late. The gate's yes-or-no decision and the
 * report text are tested without the fixture.
 */
#include "features/deeplinks/handler.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include <boost/asio/post.hpp>

#include "features/analytics/report.h"
#include "features/deeplinks/recorded_links.h"
#include "lib/runtime/runtime.h"
#include "platform/shell/test_support.h"
#include "support/wait_until.h"
#include "zodovud/config/config.h"
#include "zodovud/config/models.h"

namespace tw::features::deeplinks {
namespace {

namespace shell = platform::shell;
using ::testing::ElementsAre;

// A handler on an application with the built-in configuration, its actions recorded.
class DeeplinksTest : public ::testing::Test {
 protected:
  DeeplinksTest() {
    // The reset drops a run time left by an earlier test; this test's own is then installed before
    // the application is built.
    shell::reset_async_runtime_for_tests();
    shell::set_async_runtime(rt_);
    app_ = *shell::Builder().build(shell::testing::test_context());
    auto config = zodovud::config::read_app_config();
    EXPECT_TRUE(config) << config.error().full_text();
    app_->manage(std::make_shared<const zodovud::config::TarnwhistleConfig>(*config));
    handler_.app = app_;
    handler_.handle_url = recorded_.task();
  }
  ~DeeplinksTest() override {
    // The application is let go before the run time is uninstalled. The run time object itself is
    // a member and so outlives this body.
    app_.reset();
    shell::reset_async_runtime_for_tests();
  }
  // Waits for `n` links to have reached the actions; then what did.
  std::vector<std::string> handled(std::size_t n) {
    // Waiting for at least `n` lets surplus links show up in the caller's comparison. After a
    // timeout the test fails here but still returns what arrived.
    EXPECT_TRUE(tw::testing::wait_until([&] { return recorded_.urls().size() >= n; }));
    return recorded_.urls();
  }
  // Lets every task started so far run: the run time's one worker takes them in order.
  void settle() {
    std::promise<void> done;
    // The marker queues behind the tasks already started. Capturing `done` by reference works
    // because this function waits until the marker has run.
    boost::asio::post(rt_.executor(), [&] { done.set_value(); });
    done.get_future().wait();
  }

  shell::testing::TempXdg xdg_;
  // settle() depends on the single worker: with two, its marker could finish while an earlier task
  // was still running.
  runtime::Runtime rt_{{.worker_threads = 1}};
  std::shared_ptr<shell::App> app_;
  testing::RecordedLinks recorded_;
  Handler handler_;
};

std::string link(int i) {
  return "tarnwhistle://open/" + std::to_string(i);
}

// Links 0 to 16 are added to a list that holds 16, so the last one pushes out link 0 and causes
// the single report.
TEST_F(DeeplinksTest, SeventeenWaitingLinksLoseTheOldestWithOneReport) {
  analytics::ScopedRecordingReports reports;
  const Handler& handler = handler_;
  for (int i = 0; i < 17; ++i)
    deeplinks_add_pending(handler, {{link(i)}, true});
  const auto all = reports.reports();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].key, kPendingOverflowKey);
  EXPECT_EQ(all[0].causes, std::vector<std::string>{kPendingOverflowMessage});

  // A show releases none of them; the page load releases all sixteen, in arrival order.
  deeplinks_drain_single_instance_queue(handler, false);
  // Without this wait the emptiness check could pass simply because a wrongly released link had
  // not run yet.
  settle();
  EXPECT_TRUE(recorded_.urls().empty());
  deeplinks_drain_single_instance_queue(handler, true);
  std::vector<std::string> expected;
  // Starts at 1 because link 0 was dropped; links 1 to 16 remain.
  for (int i = 1; i < 17; ++i)
    expected.push_back(link(i));
  settle();
  EXPECT_EQ(handled(16), expected);
  EXPECT_TRUE(deeplinks_pending_entries(handler).empty());
}

// The flags alternate, so draining the false ones must pick links 1 and 3 from between 0 and 2
// without disturbing the order of either pair.
TEST_F(DeeplinksTest, ADrainTakesOnlyItsOwnFlagAndKeepsTheRestInOrder) {
  const Handler& handler = handler_;
  deeplinks_add_pending(handler, {{link(0)}, true});
  deeplinks_add_pending(handler, {{link(1)}, false});
  deeplinks_add_pending(handler, {{link(2)}, true});
  deeplinks_add_pending(handler, {{link(3)}, false});
  deeplinks_drain_single_instance_queue(handler, false);
  settle();
  EXPECT_THAT(handled(2), ElementsAre(link(1), link(3)));
  EXPECT_THAT(deeplinks_pending_entries(handler),
              ElementsAre(PendingDeeplink{{link(0)}, true}, PendingDeeplink{{link(2)}, true}));
}

TEST_F(DeeplinksTest, TheGateStartsTheActionsForOneLinkOfTheProgramsSchemeAndDropsTheRest) {
  analytics::ScopedRecordingReports reports;
  // One list for each ground of refusal: two links, no link, a foreign scheme, and text that is no
  // URL.
  const std::vector<std::vector<std::string>> dropped = {
      {"tarnwhistle://a", "tarnwhistle://b"}, {}, {"https://x"}, {"not a url"}};
  for (const auto& urls : dropped)
    deeplinks_handle_urls(handler_, urls);
  deeplinks_handle_urls(handler_, {"TARNWHISTLE://desktop/settings/open?page=about"});
  settle();
  // The scheme is compared in lower case, but the link is passed on as it was written, capitals
  // included.
  EXPECT_THAT(handled(1), ElementsAre("TARNWHISTLE://desktop/settings/open?page=about"));
  EXPECT_TRUE(reports.keys().empty());

  // Without actions, or once the application is gone, a link goes nowhere.
  Handler bare{app_};
  deeplinks_handle_urls(bare, {"tarnwhistle://x"});
  Handler orphan = handler_;
  orphan.app.reset();
  deeplinks_handle_urls(orphan, {"tarnwhistle://y"});
  settle();
  // The one recorded link is the accepted one from above.
  EXPECT_EQ(recorded_.urls().size(), 1u);
}

TEST(DeeplinksGateTest, OnlyOneLinkOfTheProgramsSchemeIsAccepted) {
  struct Case {
    std::vector<std::string> urls;
    bool accepted;
  };
  // Only the number of URLs and the scheme decide, so "tarnwhistle:open" passes without the
  // slashes.
  const std::vector<Case> cases = {
      {{"tarnwhistle://open"}, true},
      {{"TARNWHISTLE://open"}, true},
      {{"https://example.org"}, false},
      {{"tarnwhistle:open"}, true},
      {{"tarnwhistle://a", "tarnwhistle://b"}, false},
      {{}, false},
      {{"not a url"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.urls));
    EXPECT_EQ(deeplink_url_accepted(c.urls, "tarnwhistle"), c.accepted);
  }
  // Even a link of the right form is refused when no scheme is configured.
  EXPECT_FALSE(deeplink_url_accepted({"tarnwhistle://open"}, ""));
}

TEST(DeeplinksGateTest, AnIgnoredLinkIsReportedWithItsReasonAndList) {
  analytics::ScopedRecordingReports reports;
  report_ignored_deeplink("unsupported-single-instance-deeplink", {"https://x"});
  const auto all = reports.reports();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].key, kIgnoredKey);
  // The brackets and quotes belong to the reported text: a list of one link is still written as a
  // list.
  EXPECT_EQ(all[0].causes,
            std::vector<std::string>{"ignored-deeplink reason=unsupported-single-instance-deeplink "
                                     "url=[\"https://x\"]"});
}

}  // namespace
}  // namespace tw::features::deeplinks
