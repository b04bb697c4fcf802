// The settings page's update commands through the shell's IPC from the settings window, over the
// program's command table, a real encrypted store under a temporary XDG root and the updater
// plug-in built from the application's context; reports are recorded.
#include "features/software_update/commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "features/software_update/test_support.h"

namespace tw::features::software_update {
namespace {

using Json = nlohmann::json;
using ::testing::Contains;
using ::testing::StartsWith;

// Takes the fixture's options as a parameter so that a derived fixture can run the same commands
// over a different setup.
class SoftwareUpdateCommandsTest : public ::testing::Test, public testing::SoftwareUpdateFixture {
 protected:
  explicit SoftwareUpdateCommandsTest(testing::FixtureOptions options = {})
      : SoftwareUpdateFixture(options) {}
};

// Checks that reading the state of an empty store gives the defaults without writing them as rows.
TEST_F(SoftwareUpdateCommandsTest, AFreshInstallReadsTheDefaultsAndCreatesTheTable) {
  const std::string expected =
      R"({"isUpdaterAvailable":true,"currentVersion":"0.1.0","automaticChecksEnabled":true,)"
      R"("checkIntervalSeconds":86400,"lastCheckedAtMillis":null})";
  // Compared as parsed JSON here, where member order does not count, and as text below, where it
  // does.
  EXPECT_EQ(state(), Json::parse(expected));
  // Calls the command without the IPC, so the typed result can be written by the wire code and
  // compared byte for byte.
  auto direct = kv_.run(feature_software_update_get_state(handler_));
  ASSERT_TRUE(direct);
  EXPECT_EQ(wire::write_json(*direct), expected);
  EXPECT_TRUE(rows().empty());  // the table exists: reading it works
  EXPECT_TRUE(reports_.keys().empty());
}

// Sends intervals through the IPC in sequence over one table, so a refused value must leave the
// row of the last accepted one.
TEST_F(SoftwareUpdateCommandsTest, OnlyTwelveHoursADayOrAWeekAreStored) {
  (void)state();
  // `seconds` is JSON instead of an integer so that a row can carry values the command's unsigned
  // parameter cannot hold.
  struct Row {
    Json seconds;
    std::optional<std::string> error;  // none: answered null
    std::string stored;                // the row afterwards
  };
  // The repeated 604800 shows that storing the same value again succeeds. 3600 and 0 reach the
  // command and fail its test of the interval, while -5 and 1.5 do not convert to the unsigned
  // argument and are refused with the IPC's own message.
  const Row rows_[] = {
      {43200, std::nullopt, "43200"},
      {86400, std::nullopt, "86400"},
      {604800, std::nullopt, "604800"},
      {604800, std::nullopt, "604800"},
      {3600, "software-update-invalid-check-interval 3600", "604800"},
      {0, "software-update-invalid-check-interval 0", "604800"},
      {-5, "invalid args `seconds`", "604800"},
      {1.5, "invalid args `seconds`", "604800"},
  };
  for (const Row& r : rows_) {
    SCOPED_TRACE(r.seconds.dump());
    auto answer =
        call("feature_software_update_set_check_interval_seconds", {{"seconds", r.seconds}});
    if (r.error) {
      ASSERT_FALSE(answer);
      EXPECT_THAT(answer.error().message(), StartsWith(*r.error));
    } else {
      ASSERT_TRUE(answer) << answer.error().full_text();
      EXPECT_EQ(*answer, Json(nullptr));
    }
    // Compares the whole table, so a row written under another key would fail the test as well.
    EXPECT_EQ(rows(), (std::map<std::string, std::string>{{"check_interval_seconds", r.stored}}));
  }
  EXPECT_EQ(state().at("checkIntervalSeconds"), 604800);

  ASSERT_TRUE(call("feature_software_update_set_automatic_checks_enabled", {{"enabled", false}}));
  // The setting is stored as JSON text, so the row reads "false" and not a number.
  EXPECT_EQ(row("automatic_checks_enabled"), "false");
  EXPECT_EQ(state().at("automaticChecksEnabled"), false);
  EXPECT_TRUE(reports_.keys().empty());
}

// Plants values that the setters would not write and reads each twice through the state command.
TEST_F(SoftwareUpdateCommandsTest, AnUnreadableRowReadsAsItsDefaultAndIsReportedEachRead) {
  (void)state();
  struct Row {
    std::string key;
    std::string stored;
    std::string member;
    Json read;
    std::string report;
    Json payload;
  };
  // The values fail in different ways: -5 and 1.5 are numbers but not unsigned integers, the
  // quoted ones are JSON of the wrong type, and "{bad json" does not parse. The two settings fall
  // back to 86400 and true, the check time to null, and the check time's report has an empty
  // payload.
  const Row rows_[] = {
      {"check_interval_seconds",
       "-5",
       "checkIntervalSeconds",
       86400,
       "software-update-get-check-interval-seconds-error",
       {{"key", "check_interval_seconds"}}},
      {"check_interval_seconds",
       "1.5",
       "checkIntervalSeconds",
       86400,
       "software-update-get-check-interval-seconds-error",
       {{"key", "check_interval_seconds"}}},
      {"check_interval_seconds",
       R"("day")",
       "checkIntervalSeconds",
       86400,
       "software-update-get-check-interval-seconds-error",
       {{"key", "check_interval_seconds"}}},
      {"automatic_checks_enabled",
       R"("yes")",
       "automaticChecksEnabled",
       true,
       "software-update-get-automatic-checks-enabled-error",
       {{"key", "automatic_checks_enabled"}}},
      {"last_checked_at_millis", R"("x")", "lastCheckedAtMillis", nullptr,
       "software-update-get-last-checked-at-error", Json::object()},
      {"last_checked_at_millis", "{bad json", "lastCheckedAtMillis", nullptr,
       "software-update-get-last-checked-at-error", Json::object()},
  };
  for (const Row& r : rows_) {
    SCOPED_TRACE(r.key + " " + r.stored);
    // Written by SQL, past the setters and their checks.
    kv_.put_sql(table_, r.key, r.stored);
    reports_.sink().clear();
    // After the first read there is one report, after the second two: a bad row is neither
    // repaired nor remembered, so each read reports it again.
    for (int read = 1; read <= 2; ++read) {
      EXPECT_EQ(state().at(r.member), r.read);
      const auto reports = reports_.reports();
      ASSERT_EQ(reports.size(), static_cast<std::size_t>(read));
      EXPECT_EQ(reports.back().key, r.report);
      EXPECT_EQ(reports.back().payload, r.payload);
    }
    // Falling back to the default must not overwrite the stored text.
    EXPECT_EQ(row(r.key), r.stored);
    // A bad row left behind would add its own report to each later read and break the counts of
    // the rows that follow.
    kv_.sql("DELETE FROM " + table_.quoted());
  }
}

// Calls the store's recording function directly. It gives no result to test, so its failures are
// looked for in the reports.
TEST_F(SoftwareUpdateCommandsTest, TheCheckTimeIsTheClocksMillisecondsAndItsFailuresOnlyReported) {
  (void)state();
  kv_.run(storage::record_check_time(*store_, clock_));
  EXPECT_EQ(row("last_checked_at_millis"), "1500");
  EXPECT_EQ(state().at("lastCheckedAtMillis"), 1500);
  EXPECT_TRUE(reports_.keys().empty());

  struct Row {
    std::string name;
    std::int64_t clock;
    bool refuse_write;
    std::string cause;
  };
  // The first row fails while reading the clock, at -1 ms, and the second while writing, with a
  // valid clock and the row refused by the database. Both end under the same key and differ in
  // their cause.
  const Row rows_[] = {
      {"a clock before the epoch", -1, false, "system-time-before-unix-epoch"},
      {"a refused write", 9000, true, "software-update-set-last-checked-at"},
  };
  for (const Row& r : rows_) {
    SCOPED_TRACE(r.name);
    reports_.sink().clear();
    if (r.refuse_write) kv_.refuse_writes(table_, "last_checked_at_millis");
    kv_.run(storage::record_check_time(*store_, std::make_shared<ManualClock>(r.clock)));
    const auto reports = reports_.reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].key, "software-update-set-last-checked-error");
    EXPECT_THAT(reports[0].causes, Contains(r.cause));
    EXPECT_EQ(reports[0].payload, std::nullopt);
    // The time recorded at the start survives both failures; neither -1 nor 9000 replaces it.
    EXPECT_EQ(row("last_checked_at_millis"), "1500");
  }
}

// Leaves out the opening state call of the other tests on purpose, so the setters meet a store
// without a table.
TEST_F(SoftwareUpdateCommandsTest, ASetterBeforeTheTableExistsFailsWithItsWriteContext) {
  auto refused = call("feature_software_update_set_automatic_checks_enabled", {{"enabled", true}});
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().message(),
              StartsWith("software-update-set-automatic-checks-enabled"));
  // 43200 is an allowed interval, so this failure comes from the write and not from the test of
  // the value.
  refused = call("feature_software_update_set_check_interval_seconds", {{"seconds", 43200}});
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().message(), StartsWith("software-update-set-check-interval-seconds"));
  // Reading the state creates the table and still gives the default, as the refused write left
  // nothing. The same setter call then succeeds.
  EXPECT_EQ(state().at("checkIntervalSeconds"), 86400);
  ASSERT_TRUE(call("feature_software_update_set_check_interval_seconds", {{"seconds", 43200}}));
}

// The same commands with the package key left out of the setup, which keeps the updater from being
// built.
class NoUpdaterTest : public SoftwareUpdateCommandsTest {
 protected:
  NoUpdaterTest() : SoftwareUpdateCommandsTest({.package_key = false}) {}
};

// The missing updater shows as `isUpdaterAvailable` false and nothing else: the version, the
// stored interval and the check time are answered as usual.
TEST_F(NoUpdaterTest, WithoutAPackageKeyThereIsNoUpdaterAndTheSettingsAreStillAnswered) {
  (void)state();
  ASSERT_TRUE(call("feature_software_update_set_check_interval_seconds", {{"seconds", 604800}}));
  // Planted by SQL because no check can succeed here to record a time; 42 must come back
  // unchanged.
  kv_.put_sql(table_, "last_checked_at_millis", "42");
  EXPECT_EQ(state(), Json::parse(R"({"isUpdaterAvailable":false,"currentVersion":"0.1.0",)"
                                 R"("automaticChecksEnabled":true,"checkIntervalSeconds":604800,)"
                                 R"("lastCheckedAtMillis":42})"));
  // An updater that cannot be built is not reported when the state is read.
  EXPECT_TRUE(reports_.keys().empty());
}

}  // namespace
}  // namespace tw::features::software_update
