/*
 * Exercises the bootstrapper against a fixture with a hand-driven clock, a recording application
 * and a real key-value store. The emission tests run short sequences of forced and unforced calls,
 * then compare the payloads that reached the application with the status and text the bootstrapper
 * still holds. The report tests move the clock between start and report, so durations come out
 * exact. The store tests need the table created first, except where its absence is the point.
 */
#include "features/bootstrap/bootstrapper.h"

#include "features/analytics/report.h"
#include "features/bootstrap/test_support.h"
#include "platform/shell/shell_testing.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace tw::features::bootstrap {
namespace {

using ::testing::ElementsAre;
using Json = nlohmann::json;

// Recording starts with the fixture, so a test can also assert that nothing was reported.
class BootstrapperTest : public ::testing::Test {
 protected:
  testing::BootstrapFixture f_;
  analytics::ScopedRecordingReports reports_;
};

TEST_F(BootstrapperTest, AFreshBootstrapperHoldsTheSpacedInitialText) {
  EXPECT_EQ(mf::media_files_handler_read_serialized_state(f_.bootstrapper.last_emitted_json()),
            R"({ "type": "VALIDATION_CRITICAL" })");
  EXPECT_FALSE(f_.bootstrapper.last_status());
  EXPECT_FALSE(f_.bootstrapper.is_running());
  EXPECT_FALSE(f_.bootstrapper.is_reconciling());
  EXPECT_FALSE(f_.bootstrapper.reconcile_requested());
  EXPECT_EQ(bootstrap_elapsed_millis(f_.bootstrapper), -1);
}

// Writes go through the copy and reads through the original, so a value kept per copy would show
// up here.
TEST_F(BootstrapperTest, CopiesShareFlagsAndSlots) {
  Bootstrapper copy = f_.bootstrapper;
  copy.is_running() = true;
  copy.set_started_at(*f_.clock);
  bootstrap_emit_state(copy, status::Success{}, false);
  EXPECT_TRUE(f_.bootstrapper.is_running());
  // The clock has not moved since the start was set, so 0 tells a run that has just begun from the
  // -1 of no run.
  EXPECT_EQ(bootstrap_elapsed_millis(f_.bootstrapper), 0);
  ASSERT_TRUE(f_.bootstrapper.last_status());
  EXPECT_TRUE(std::holds_alternative<status::Success>(*f_.bootstrapper.last_status()));
}

// The whole payload is compared with `expected`, so a surplus property fails a case just as a
// missing one does.
struct ReportCase {
  std::string name;
  Json properties;
  bool run_in_progress;
  Json expected;
};

TEST_F(BootstrapperTest, StageErrorsCarryTheCallersPropertiesAndTheDuration) {
  const std::vector<ReportCase> cases = {
      {"no run in progress",
       {{"stage", "storage_init"}},
       false,
       {{"stage", "storage_init"}, {"duration_millis", -1}}},
      {"run started 1.5 s back",
       {{"stage", "storage_init"}},
       true,
       {{"stage", "storage_init"}, {"duration_millis", 1500}}},
      {"the caller's duration is replaced",
       {{"duration_millis", "soon"}, {"success", false}},
       true,
       {{"success", false}, {"duration_millis", 1500}}},
      {"null properties", nullptr, true, {{"duration_millis", 1500}}},
      {"empty properties", Json::object(), false, {{"duration_millis", -1}}},
  };
  for (const auto& c : cases) {
    // A recorder for each case keeps the count of one below from including the reports of earlier
    // cases.
    analytics::ScopedRecordingReports reports;
    // The cases share one bootstrapper. The last case expects -1 and follows a case that set a
    // start, so the start must be cleared each time.
    f_.bootstrapper.set_started_at(std::nullopt);
    if (c.run_in_progress) {
      f_.bootstrapper.set_started_at(*f_.clock);
      *f_.clock += std::chrono::milliseconds(1500);
    }
    // The report has to be made while the clock stands 1500 ms past the start; the step back comes
    // after it.
    bootstrap_report_stage_error(f_.bootstrapper, Error("inner").context("outer"), c.properties);
    *f_.clock -= c.run_in_progress ? std::chrono::milliseconds(1500) : std::chrono::milliseconds(0);

    auto sent = reports.reports();
    ASSERT_EQ(sent.size(), 1u) << c.name;
    EXPECT_EQ(sent[0].key, "bootstrapper-initialise-error") << c.name;
    // Causes run from the outermost context to the original error.
    EXPECT_THAT(sent[0].causes, ElementsAre("outer", "inner")) << c.name;
    ASSERT_TRUE(sent[0].payload) << c.name;
    EXPECT_EQ(*sent[0].payload, c.expected) << c.name;
    // nlohmann compares numbers by value across types, so 1500.0 would pass the equality above;
    // this line pins the integer type.
    EXPECT_TRUE((*sent[0].payload)["duration_millis"].is_number_integer()) << c.name;
  }
}

TEST_F(BootstrapperTest, ElapsedMillisTruncatesSubMillisecondParts) {
  // 2999 microseconds are 2.999 ms: truncation gives 2, where rounding would give 3.
  f_.bootstrapper.set_started_at(*f_.clock);
  *f_.clock += std::chrono::microseconds(2999);
  EXPECT_EQ(bootstrap_elapsed_millis(f_.bootstrapper), 2);
}

TEST_F(BootstrapperTest, UnforcedRepeatsAreDroppedAndForcedOnesAlwaysSent) {
  status::DepsValidation validating{false, {{"ffmpeg", deps::status::Queued{}}}};
  // Parsed objects keep their keys sorted, so `dump()` below yields the compact text whatever
  // order this literal uses.
  const Json validating_json =
      Json::parse(R"({"isAfterDownloading":false,"statuses":{"ffmpeg":{"type":"QUEUED"}},)"
                  R"("type":"DEPS_VALIDATION"})");

  bootstrap_emit_state(f_.bootstrapper, status::ValidationCritical{}, false);  // first: sent
  bootstrap_emit_state(f_.bootstrapper, status::ValidationCritical{}, false);  // repeat: dropped
  bootstrap_emit_state(f_.bootstrapper, status::ValidationCritical{}, true);   // forced: sent
  bootstrap_emit_state(f_.bootstrapper, validating, false);                    // changed: sent
  bootstrap_emit_state(f_.bootstrapper, validating, false);                    // repeat: dropped

  EXPECT_THAT(f_.statuses_sent(),
              ElementsAre(Json{{"type", "VALIDATION_CRITICAL"}},
                          Json{{"type", "VALIDATION_CRITICAL"}}, validating_json));
  // The payload is the object itself, not its text in quotes.
  for (const auto& payload : f_.statuses_sent())
    EXPECT_TRUE(payload.is_object());
  // The held text is that of the last payload sent, which the dropped fifth call also matched.
  EXPECT_EQ(mf::media_files_handler_read_serialized_state(f_.bootstrapper.last_emitted_json()),
            validating_json.dump());
}

// If a forced emission left the held text alone, the third call would be compared with the SUCCESS
// text and sent, giving three payloads instead of two.
TEST_F(BootstrapperTest, AForcedEmissionRefreshesTheLastText) {
  bootstrap_emit_state(f_.bootstrapper, status::Success{}, false);
  bootstrap_emit_state(f_.bootstrapper, status::ValidationCritical{}, true);
  bootstrap_emit_state(f_.bootstrapper, status::ValidationCritical{}, false);
  EXPECT_THAT(f_.statuses_sent(),
              ElementsAre(Json{{"type", "SUCCESS"}}, Json{{"type", "VALIDATION_CRITICAL"}}));
  EXPECT_EQ(mf::media_files_handler_read_serialized_state(f_.bootstrapper.last_emitted_json()),
            R"({"type":"VALIDATION_CRITICAL"})");
}

TEST_F(BootstrapperTest, TheStatusIsKeptAlsoWhenNothingIsSent) {
  bootstrap_emit_state(f_.bootstrapper, status::Success{}, false);
  bootstrap_emit_state(f_.bootstrapper, status::DepsDownloading{}, true);
  // Only the last two calls are to be counted. The text held at this point is that of
  // DEPS_DOWNLOADING, so the next SUCCESS differs and goes out, and the one after it is a repeat.
  f_.app->clear_emitted();
  bootstrap_emit_state(f_.bootstrapper, status::Success{}, false);
  bootstrap_emit_state(f_.bootstrapper, status::Success{}, false);
  EXPECT_THAT(f_.statuses_sent(), ElementsAre(Json{{"type", "SUCCESS"}}));
  ASSERT_TRUE(f_.bootstrapper.last_status());
  EXPECT_TRUE(std::holds_alternative<status::Success>(*f_.bootstrapper.last_status()));
}

TEST_F(BootstrapperTest, AFailedEmissionIsDroppedAndTheNextForcedOneSendsTheStatus) {
  {
    // The failure covers this event only until the block ends, so the forced call further down
    // gets through.
    platform::shell::ScopedEmitFailure failing(*f_.app, "emit-refused", kStatusesEvent);
    bootstrap_emit_state(f_.bootstrapper, status::DepsDownloading{}, false);
  }
  EXPECT_TRUE(f_.statuses_sent().empty());
  // A refused emission does not turn into an error report either.
  EXPECT_TRUE(reports_.reports().empty());
  ASSERT_TRUE(f_.bootstrapper.last_status());
  // Forced, so the outcome does not depend on which text the failed attempt left as the last one.
  bootstrap_emit_state(f_.bootstrapper, *f_.bootstrapper.last_status(), true);
  EXPECT_THAT(f_.statuses_sent(),
              ElementsAre(Json{{"statuses", Json::object()}, {"type", "DEPS_DOWNLOADING"}}));
}

TEST_F(BootstrapperTest, TheStoreReadsAnAbsentResultAsFalse) {
  ASSERT_TRUE(f_.run(bootstrap_store_init_table(f_.store)));
  auto absent = f_.run(bootstrap_store_get_cached_validation_success(f_.store));
  ASSERT_TRUE(absent) << absent.error().full_text();
  // The assertion above covers the call's success; the dereference is needed to test the stored
  // answer rather than the result object.
  EXPECT_FALSE(*absent);

  ASSERT_TRUE(f_.run(service::kv_store::kv_store_set_text(f_.store.table(),
                                                          "KEY_VALIDATION_RESULT_CACHED", "true")));
  auto stored = f_.run(bootstrap_store_get_cached_validation_success(f_.store));
  ASSERT_TRUE(stored) << stored.error().full_text();
  EXPECT_TRUE(*stored);
}

TEST_F(BootstrapperTest, StoreFailuresCarryTheirKeys) {
  // The name is refused when the store is built, before any table is touched.
  auto bad_name = bootstrap_store_new(f_.db, "Not A Table");
  ASSERT_FALSE(bad_name);
  EXPECT_EQ(bad_name.error().message(), "bootstrapper-store-init");

  // Without the table the read fails; a value that is not a boolean fails as well.
  auto missing = f_.run(bootstrap_store_get_cached_validation_success(f_.store));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "bootstrapper-store-get-cached-validation-success");

  ASSERT_TRUE(f_.run(bootstrap_store_init_table(f_.store)));
  // The stored text includes the quotes: it is valid JSON, but a string.
  ASSERT_TRUE(f_.run(service::kv_store::kv_store_set_text(
      f_.store.table(), "KEY_VALIDATION_RESULT_CACHED", "\"y\"")));
  auto garbled = f_.run(bootstrap_store_get_cached_validation_success(f_.store));
  ASSERT_FALSE(garbled);
  EXPECT_EQ(garbled.error().message(), "bootstrapper-store-get-cached-validation-success");

  // A database whose file cannot be opened: a directory stands where it should be.
  auto blocked_path = f_.xdg.data() / "blocked.db";
  // The directory takes the very path given as the database file, so the table name is fine and
  // only the opening can fail.
  std::filesystem::create_directories(blocked_path);
  service::kv_store::KvDatabase blocked{
      blocked_path.string(),
      service::sql::DatabaseEncryptionKey(
          std::make_shared<platform::credentials::MemoryCredentialStore>()),
      false, f_.rt.blocking_executor()};
  auto unopened = f_.run(bootstrap_store_init_table(*bootstrap_store_new(blocked, "bootstrapper")));
  ASSERT_FALSE(unopened);
  EXPECT_EQ(unopened.error().message(), "bootstrapper-store-init-table");
}

}  // namespace
}  // namespace tw::features::bootstrap
