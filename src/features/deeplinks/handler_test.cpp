#include "features/deeplinks/handler.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "features/analytics/report.h"

namespace tw::features::deeplinks {
namespace {

using ::testing::ElementsAre;

std::string link(int i) {
  return "tarnwhistle://open/" + std::to_string(i);
}

TEST(DeeplinksPendingTest, SeventeenWaitingLinksLoseTheOldestWithOneReport) {
  analytics::ScopedRecordingReports reports;
  Handler handler;
  for (int i = 0; i < 17; ++i)
    deeplinks_add_pending(handler, {{link(i)}, true});
  const auto all = reports.reports();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].key, kPendingOverflowKey);
  EXPECT_EQ(all[0].causes, std::vector<std::string>{kPendingOverflowMessage});

  // A show releases none of them; the page load releases all sixteen, in arrival order.
  deeplinks_drain_single_instance_queue(handler, false);
  EXPECT_TRUE(deeplinks_take_pending(handler).empty());
  deeplinks_drain_single_instance_queue(handler, true);
  std::vector<std::string> expected;
  for (int i = 1; i < 17; ++i)
    expected.push_back(link(i));
  EXPECT_EQ(deeplinks_take_pending(handler), expected);
  EXPECT_TRUE(deeplinks_pending_entries(handler).empty());
}

TEST(DeeplinksPendingTest, ADrainTakesOnlyItsOwnFlagAndKeepsTheRestInOrder) {
  Handler handler;
  deeplinks_add_pending(handler, {{link(0)}, true});
  deeplinks_add_pending(handler, {{link(1)}, false});
  deeplinks_add_pending(handler, {{link(2)}, true});
  deeplinks_add_pending(handler, {{link(3)}, false});
  deeplinks_drain_single_instance_queue(handler, false);
  EXPECT_THAT(deeplinks_take_pending(handler), ElementsAre(link(1), link(3)));
  EXPECT_THAT(deeplinks_pending_entries(handler),
              ElementsAre(PendingDeeplink{{link(0)}, true}, PendingDeeplink{{link(2)}, true}));
  // The gate's list is apart: a drained link never returns to the waiting entries.
  deeplinks_handle_urls(handler, {link(9)});
  EXPECT_EQ(deeplinks_pending_entries(handler).size(), 2u);
}

TEST(DeeplinksGateTest, OnlyOneLinkOfTheProgramsSchemeIsAccepted) {
  struct Case {
    std::vector<std::string> urls;
    bool accepted;
  };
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
  EXPECT_FALSE(deeplink_url_accepted({"tarnwhistle://open"}, ""));
}

TEST(DeeplinksGateTest, AnIgnoredLinkIsReportedWithItsReasonAndList) {
  analytics::ScopedRecordingReports reports;
  report_ignored_deeplink("unsupported-single-instance-deeplink", {"https://x"});
  const auto all = reports.reports();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].key, kIgnoredKey);
  EXPECT_EQ(all[0].causes,
            std::vector<std::string>{"ignored-deeplink reason=unsupported-single-instance-deeplink "
                                     "url=[\"https://x\"]"});
}

}  // namespace
}  // namespace tw::features::deeplinks
