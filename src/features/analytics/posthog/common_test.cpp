/*
 * Checks the common properties against a fixture whose window status, clock and stores the tests
 * control. One test walks through time zones and window states and compares the gathered values
 * with the JSON, one pins the time format, and one follows the run time from an unrecorded start
 * to a recorded one. The time zone and the recorded start belong to the process, so the zone is
 * set through a scoped helper and the steps around the start depend on their order.
 */
#include "features/analytics/posthog/common.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <regex>

#include "features/analytics/events/test_support.h"
#include "features/analytics/posthog/test_support.h"

namespace tw::features::analytics::posthog {
namespace {

using nlohmann::json;
using testing::PosthogTest;
using testing::ScopedTimeZone;

class CommonPropertiesTest : public PosthogTest {};

TEST_F(CommonPropertiesTest, EachMemberComesFromItsSource) {
  const json hidden = {{"type", "hidden"}};
  struct Case {
    const char* zone;
    std::function<void(MainWindowStatus&)> window;
    const char* timestamp;
    json status;
  };
  // POSIX zone texts count hours west of UTC, so their sign is the reverse of the printed offset:
  // "<+01>-1" is one hour ahead and "<-0330>+3:30" is three and a half hours behind, which moves
  // midnight back to 20:30 on the day before.
  const Case cases[] = {
      {"UTC", [](MainWindowStatus&) {}, "2025-12-16T00:00:00.123000Z", hidden},
      {"<+01>-1",
       [](MainWindowStatus& s) {
         s.set_shown({1280, 800});
       },
       "2025-12-16T01:00:00.123000+01:00",
       {{"height", 800}, {"type", "shown"}, {"width", 1280}}},
      {"<-0330>+3:30",
       [](MainWindowStatus& s) {
         s.set_shown({1280, 800});
         s.set_shown_size({1024, 600});
       },
       "2025-12-15T20:30:00.123000-03:30",
       {{"height", 600}, {"type", "shown"}, {"width", 1024}}},
      {"UTC",
       [](MainWindowStatus& s) {
         s.set_shown({1280, 800});
         s.set_hidden();
       },
       "2025-12-16T00:00:00.123000Z", hidden},
      {"UTC",
       [](MainWindowStatus& s) {
         s.set_shown_size({640, 480});
       },  // a resize while hidden
       "2025-12-16T00:00:00.123000Z", hidden},
  };
  const std::regex device_id("device_id_[A-Za-z0-9]{48}");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.timestamp);
    ScopedTimeZone zone(c.zone);
    // The cases share the fixture's status object, so each one starts from a hidden window;
    // otherwise the size of the case before would show through.
    status->set_hidden();
    c.window(*status);
    const CommonProperties made = common();
    EXPECT_EQ(made.timestamp, c.timestamp);
    EXPECT_TRUE(std::regex_match(made.distinct_id, device_id)) << made.distinct_id;
    const json object = *common_properties_json(made);
    EXPECT_EQ(object["main_window_status"], c.status);
    EXPECT_EQ(object["$lib"], analytics_config().posthog_library_name);
    EXPECT_EQ(object["$lib"], object["library"]);
    EXPECT_EQ(object["$lib_version"], testing::kTestAppVersion);
    EXPECT_EQ(object["$lib_version"], object["library_version"]);
    EXPECT_EQ(object["app_env"], "production");
    EXPECT_EQ(object["app_runtime_millis"], 0) << "no start was recorded";
    EXPECT_EQ(analytics::testing::member_names(object),
              (std::vector<std::string>{"$lib", "$lib_version", "app_env", "app_runtime_millis",
                                        "distinct_id", "library", "library_version",
                                        "main_window_status", "timestamp"}));
  }

  // Without a registered status the window counts as hidden.
  auto bare =
      *platform::shell::Builder().build(platform::shell::testing::test_context("com.tarnwhistle"));
  // The second client shares the stores and the configuration but belongs to an app that has no
  // window status. The fixture's status is then set to shown, so a none in the result proves that
  // the lookup goes through the client's own app.
  auto other = client::analytics_client_new(*bare, analytics_config(), store, settings.store,
                                            client.http(), testing::kTestAppVersion);
  ASSERT_TRUE(other);
  status->set_shown({1280, 800});
  auto unregistered = run(analytics_common_properties(*other, clock));
  ASSERT_TRUE(unregistered);
  EXPECT_EQ(unregistered->main_window_status, std::nullopt);
}

TEST_F(CommonPropertiesTest, TheTimestampAlwaysHasSixFractionDigits) {
  ScopedTimeZone zone("UTC");
  using std::chrono::microseconds;
  // The values are microseconds since 1970. They cover a zero fraction, leading zeros, the last
  // microsecond of a second, and a negative time that has to borrow a whole second.
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "1970-01-01T00:00:00.000000Z"},
      {1, "1970-01-01T00:00:00.000001Z"},
      {1'765'843'200'999'999, "2025-12-16T00:00:00.999999Z"},
      {-1, "1969-12-31T23:59:59.999999Z"},
  };
  for (const auto& [micros, text] : cases)
    EXPECT_EQ(local_timestamp(std::chrono::system_clock::time_point(microseconds(micros))), text);
}

TEST_F(CommonPropertiesTest, TheRunTimeCountsFromTheRecordedStart) {
  // This has to run before the registry is created below, since that records the start. The
  // largest possible time shows that the 0 comes from the missing start and not from a clock that
  // stands too early.
  EXPECT_EQ(app_runtime_millis(std::numeric_limits<std::uint64_t>::max()), 0u)
      << "nothing recorded yet";
  ASSERT_TRUE(lib::create_startup_checkpoint_registry());
  const std::uint64_t start = lib::process_start_millis();
  EXPECT_EQ(app_runtime_millis(start + 1500), 1500u);
  EXPECT_EQ(app_runtime_millis(start - 1), 0u) << "a clock set back gives 0";
  // Moving the fixture's clock to 250 ms after the start checks the same sum through the whole
  // gathering path.
  clock->set_unix_millis(static_cast<std::int64_t>(start + 250));
  EXPECT_EQ(common().app_runtime_millis, 250u);

  CommonProperties huge = common();
  // 2^64 is the smallest run time that no longer fits the JSON number.
  huge.app_runtime_millis = static_cast<unsigned __int128>(1) << 64;
  auto refused = common_properties_json(huge);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "number out of range");
}

}  // namespace
}  // namespace tw::features::analytics::posthog
