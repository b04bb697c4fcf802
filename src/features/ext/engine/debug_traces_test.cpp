/*
 * Checks a trace before it reaches a database: how its timestamp reads in the local zone, what the
 * new record holds, how a list of results shrinks to the traces that were made, and what arguments
 * the front end's event gets. The timestamp tests change TZ for the whole process through a scoped
 * object, so nothing else may read local time or the environment while one is alive.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <regex>

#include "features/analytics/report.h"
#include "features/ext/engine/debug_traces.h"

namespace tw::features::ext::engine {
namespace {

// Sets TZ for one test and restores it.
class ScopedTimeZone {
 public:
  // The old value is copied before setenv, which may invalidate the pointer getenv returned. An
  // unset TZ leaves old_ empty, so the destructor can tell it from a TZ set to an empty text.
  explicit ScopedTimeZone(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", tz, 1);
    // The C library takes up the changed variable here; the destructor needs the same call after
    // restoring it.
    tzset();
  }
  ~ScopedTimeZone() {
    if (old_) {
      setenv("TZ", old_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> old_;
};

std::chrono::system_clock::time_point at(std::int64_t unix_millis) {
  return std::chrono::system_clock::time_point(std::chrono::milliseconds(unix_millis));
}

TEST(DebugTraceTimestamp, LocalTimeWithThreeDigitMillisecondsTruncated) {
  ScopedTimeZone tz("UTC");
  EXPECT_EQ(debug_trace_timestamp_text(at(1772719629042)), "2026-03-05 14:07:09.042");
  EXPECT_EQ(debug_trace_timestamp_text(at(1772719629005)), "2026-03-05 14:07:09.005");
  // Parts of a millisecond are cut, not rounded: 999 microseconds past the second still read .000.
  EXPECT_EQ(debug_trace_timestamp_text(at(1772719629000) + std::chrono::microseconds(999)),
            "2026-03-05 14:07:09.000");
  // Before 1970 the cut goes down, not towards zero: -1 ms is second -1 plus 999 ms.
  EXPECT_EQ(debug_trace_timestamp_text(at(-1)), "1969-12-31 23:59:59.999");
}

TEST(DebugTraceTimestamp, FollowsTheLocalZoneAndRepeatsWhenClocksGoBack) {
  ScopedTimeZone tz("Europe/Berlin");
  EXPECT_EQ(debug_trace_timestamp_text(at(1772719629042)), "2026-03-05 15:07:09.042");
  // 2026-10-25: 03:00 CEST becomes 02:00 CET; 00:30 UTC and 01:30 UTC both read 02:30 local.
  EXPECT_EQ(debug_trace_timestamp_text(at(1792888200000)), "2026-10-25 02:30:00.000");
  EXPECT_EQ(debug_trace_timestamp_text(at(1792891800000)), "2026-10-25 02:30:00.000");
}

TEST(DebugTraceNew, MakesTheRecordAroundTheWrittenEvent) {
  auto t = debug_trace_new("/in/a.mp4", "job-1", std::nullopt, event::JobEnqueued{});
  ASSERT_TRUE(t);
  EXPECT_TRUE(std::regex_match(t->id, std::regex("debug_trace_[A-Za-z0-9]{8}"))) << t->id;
  // Ten characters of date, a space and twelve of time make 23.
  EXPECT_EQ(t->timestamp.size(), 23u);
  EXPECT_TRUE(
      std::regex_match(t->timestamp, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3})")))
      << t->timestamp;
  EXPECT_EQ(t->job_id, "job-1");
  EXPECT_EQ(t->input_file_path, "/in/a.mp4");
  EXPECT_EQ(t->extension_name, std::nullopt);
  EXPECT_EQ(t->event, R"({"type":"JobEnqueued"})");
  auto u = debug_trace_new("/in/a.mp4", "job-1", "video", event::JobError{"x"});
  ASSERT_TRUE(u);
  EXPECT_NE(u->id, t->id);
  EXPECT_EQ(u->extension_name, "video");
}

TEST(EngineUpsertTraces, ReportsEachErrorAndKeepsTheOthersInOrder) {
  // The copying form and the one that takes the list's entries give the same batch.
  for (const bool taken : {false, true}) {
    SCOPED_TRACE(taken ? "taken" : "copied");
    analytics::ScopedRecordingReports reports;
    std::vector<Result<DebugTrace>> list;
    list.push_back(DebugTrace{"a", "t", "j1", "/i", std::nullopt, "{}"});
    list.push_back(std::unexpected(Error("cause").context("debug-trace-new")));
    list.push_back(DebugTrace{"c", "t", "j2", "/i", "ext", "{}"});
    const auto batch = taken ? engine_upsert_traces(std::move(list)) : engine_upsert_traces(list);
    ASSERT_EQ(batch.size(), 2u);
    EXPECT_EQ(batch[0], (DebugTrace{"a", "t", "j1", "/i", std::nullopt, "{}"}));
    EXPECT_EQ(batch[1], (DebugTrace{"c", "t", "j2", "/i", "ext", "{}"}));
    ASSERT_EQ(reports.reports().size(), 1u);
    EXPECT_EQ(reports.reports()[0].key, "ext-engine-upsert-traces-error-create");
    // Causes run from the context added last to the original error.
    EXPECT_EQ(reports.reports()[0].causes, (std::vector<std::string>{"debug-trace-new", "cause"}));
    // After the move the entries may have been emptied, so only the copied list is looked at.
    if (!taken) {
      EXPECT_EQ(list[0]->id, "a");  // the copied list is left to the caller
    }
  }
}

TEST(DebugTraceInsertedEvent, ArgumentsAreTheNameAndACompactJobIdObject) {
  // The quotes in the job id must come out escaped, or the payload would not parse as JSON.
  auto args = debug_trace_inserted_event_args(kDebugTracesEvent, "job \"1\"");
  ASSERT_TRUE(args);
  EXPECT_EQ(args->first, "ext-debug-traces");
  EXPECT_EQ(args->second, R"({"job_id":"job \"1\""})");
}

}  // namespace
}  // namespace tw::features::ext::engine
