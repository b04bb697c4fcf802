/*
 * Checks two names in full, then walks the whole enumeration for duplicates and stray characters.
 */
#include "features/analytics/event_names.h"

#include <gtest/gtest.h>

#include <set>

namespace tw::features::analytics {
namespace {

TEST(AnalyticsEventNamesTest, ServiceNamesAreDottedLowerCaseAndDistinct) {
  EXPECT_EQ(analytics_event_service_name(AnalyticsEventKind::kMediaFilesAdd),
            "desktop.shell.media_files.add");
  EXPECT_EQ(analytics_event_service_name(AnalyticsEventKind::kAppLaunch), "desktop.shell.launch");
  std::set<std::string> seen;
  // Relies on the kinds counting up from 0 without gaps and on `kWindowEvent` being last; a kind
  // added after it would go unchecked.
  for (int k = 0; k <= static_cast<int>(AnalyticsEventKind::kWindowEvent); ++k) {
    const std::string name = analytics_event_service_name(static_cast<AnalyticsEventKind>(k));
    SCOPED_TRACE(name);
    EXPECT_TRUE(seen.insert(name).second);
    for (char c : name)
      EXPECT_TRUE((c >= 'a' && c <= 'z') || c == '.' || c == '_');
  }
}

}  // namespace
}  // namespace tw::features::analytics
