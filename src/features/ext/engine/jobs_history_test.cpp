/*
 * Writes job-history rows through the real upsert into a database holding just that table, then
 * reads the table back as text and compares it cell by cell. The fixture supplies start and finish
 * marks from two maps and a fixed clock, so a time without a mark is predictable. Its pool getter
 * reads the fixture's pool at call time, which lets a test take the pool away and put it back.
 * Cells are addressed by column position, so a change in the table's column order shifts the
 * expected indexes.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "features/analytics/report.h"
#include "features/ext/engine/extensions_db_test_support.h"
#include "features/ext/engine/jobs_history.h"
#include "features/ext/engine/notifier.h"
#include "service/sql/pool.h"

namespace tw::features::ext::engine {
namespace {

using service::sql::Pool;
using service::sql::Query;

using Clock = std::chrono::system_clock;

// A moment on 1 May 2024 in local time: tm_mon counts from zero, so 4 is May, and tm_isdst of -1
// lets mktime decide on daylight saving. Local time keeps the literal texts expected below valid
// in whatever zone the tests run. mktime works in whole seconds, so the milliseconds are added
// afterwards.
Clock::time_point local(int h, int m, int s, int ms) {
  std::tm tm{};
  tm.tm_year = 2024 - 1900;
  tm.tm_mon = 4;
  tm.tm_mday = 1;
  tm.tm_hour = h;
  tm.tm_min = m;
  tm.tm_sec = s;
  tm.tm_isdst = -1;
  return Clock::from_time_t(std::mktime(&tm)) + std::chrono::milliseconds(ms);
}

JobParams job(std::string id) {
  JobParams p;
  p.id = std::move(id);
  p.input_file_path = "/in/a.mp4";
  p.files_params.input_file_path = "/in/a.mp4";
  p.files_params.input_file_size = 4096;
  p.presets_global = nlohmann::json{{"quality", 80}, {"codec", "h264"}};
  // This makes a JSON null, not an absent value, so the column reads back as the text "null" and
  // not as SQL NULL.
  p.presets_override = nullptr;
  p.media_type = common::MediaType::video;
  return p;
}

class JobsHistory : public testing::ExtensionsDbFixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(open_pool({sql::kCreateJobsHistoryTable}));
    // The lambda looks at `pool_` on each call, so resetting `pool_` later makes the next upsert
    // fail without touching the writer.
    writer_.database.get_pool = [this]() -> Result<std::shared_ptr<Pool>> {
      if (!pool_) return fail("sql-database-pool-not-initialized extensions.db");
      return pool_;
    };
    writer_.started = [this](const std::string& id) -> std::optional<Clock::time_point> {
      auto it = started_.find(id);
      if (it == started_.end()) return std::nullopt;
      return it->second;
    };
    writer_.finished = [this](const std::string& id) -> std::optional<Clock::time_point> {
      auto it = finished_.find(id);
      if (it == finished_.end()) return std::nullopt;
      return it->second;
    };
    // Later than the marks the tests set by hand, so a cell showing 23:59:58.007 proves that the
    // clock fallback was used.
    writer_.now = [] { return local(23, 59, 58, 7); };
  }
  void upsert(const JobParams& p, std::optional<std::vector<OutputFileInfo>> outputs,
              std::string status, std::optional<std::string> error) {
    // The coroutine takes the writer, job and extension by reference; awaiting it here keeps them
    // alive until it has finished.
    await(jobs_history_upsert(writer_, p, extension_, std::move(outputs), std::move(status),
                              std::move(error)));
  }
  // Every row: each column rendered as text, "NULL" for NULL.
  std::vector<std::vector<std::string>> rows() {
    // Sorting by id makes the result independent of write order: "failed" comes before "ok"
    // although it is written second.
    auto r = await(pool_->fetch_all(Query("SELECT * FROM jobs_history ORDER BY id")));
    EXPECT_TRUE(r) << r.error().full_text();
    std::vector<std::vector<std::string>> out;
    for (const auto& row : r.value_or(std::vector<service::sql::Row>{})) {
      std::vector<std::string> cells;
      for (std::size_t i = 0; i < row.size(); ++i) {
        const auto& v = row.at(i);
        // The "int:" prefix tells an integer cell from a text cell with the same digits. A value
        // that is neither NULL, integer nor text would make std::get throw.
        if (std::holds_alternative<service::sql::Null>(v))
          cells.push_back("NULL");
        else if (auto* n = std::get_if<std::int64_t>(&v))
          cells.push_back("int:" + std::to_string(*n));
        else
          cells.push_back(std::get<std::string>(v));
      }
      out.push_back(std::move(cells));
    }
    return out;
  }

  JobsHistoryWriter writer_;
  const Extension extension_{.name = "video-ext", .code_js = "export default {}"};
  std::map<std::string, Clock::time_point> started_;
  std::map<std::string, Clock::time_point> finished_;
};

// One row with nearly all columns filled and one that takes the fallbacks, compared whole so that
// a swapped column shows up.
TEST_F(JobsHistory, SuccessAndFailureRows) {
  // The 42 milliseconds check the zero padding: the expected text ends in .042.
  started_["ok"] = local(13, 45, 7, 42);
  finished_["ok"] = local(13, 45, 9, 500);
  JobParams failed = job("failed");
  failed.media_type = common::MediaType::image;
  failed.presets_override = nlohmann::json{{"quality", 60}};
  started_["failed"] = local(13, 46, 0, 0);  // no finish mark: the time of the write
  // Three outputs go in, and the row must hold the path and the 1024 bytes of the first.
  upsert(job("ok"),
         std::vector<OutputFileInfo>{{"/out/a.mp4", 1024}, {"/out/b.mp4", 2048}, {"/out/c", 1}},
         "success", std::nullopt);
  upsert(failed, std::nullopt, "error", "stage failed\n\nCaused by:\n    exit 1");
  // The JSON library sorts object keys, so "codec" precedes "quality" although the job was built
  // the other way round.
  EXPECT_EQ(rows(), (std::vector<std::vector<std::string>>{
                        {"failed", R"({"codec":"h264","quality":80})", R"({"quality":60})",
                         "2024-05-01 13:46:00.000", "2024-05-01 23:59:58.007", "error",
                         "stage failed\n\nCaused by:\n    exit 1", "video-ext", "image",
                         "/in/a.mp4", "int:4096", "NULL", "NULL"},
                        {"ok", R"({"codec":"h264","quality":80})", "null",
                         "2024-05-01 13:45:07.042", "2024-05-01 13:45:09.500", "success", "NULL",
                         "video-ext", "video", "/in/a.mp4", "int:4096", "/out/a.mp4", "int:1024"},
                    }));
}

TEST_F(JobsHistory, TheInputSizeIsTheOneTheJobStartedWithAndASecondWriteReplaces) {
  // The input path names no file any more (trashed, or taken by an output of another size): the
  // row still tells the size the job was given.
  JobParams p = job("j");
  // Nothing creates this file, so a size read from disk could not give 4096.
  p.input_file_path = (dir_.path() / "gone.mp4").string();
  upsert(p, std::vector<OutputFileInfo>{}, "success", std::nullopt);
  // The second write has the same job id and an output of 10 bytes at the input's own path. The
  // single row must then show 10 as output size while the input size stays 4096.
  upsert(p, std::vector<OutputFileInfo>{{p.input_file_path, 10}}, "success", std::nullopt);
  auto all = rows();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0][10], "int:4096");
  EXPECT_EQ(all[0][11], p.input_file_path);
  EXPECT_EQ(all[0][12], "int:10");
  EXPECT_EQ(all[0][3], "2024-05-01 23:59:58.007");  // no start mark: the time of the write
}

// The two preset columns have different fallbacks, and the cell texts keep them apart: an empty
// string for the global presets, "NULL" for the override.
TEST_F(JobsHistory, AnEmptyOutputListRecordsNoOutputAndUnwritablePresetsFallBack) {
  JobParams p = job("j");
  p.presets_global = nlohmann::json{{"name", std::string("\xff")}};  // not UTF-8: cannot be written
  p.presets_override = nlohmann::json{{"name", std::string("\xfe")}};
  // The list is present but has no elements, which must not lead to reading a first output.
  upsert(p, std::vector<OutputFileInfo>{}, "success", std::nullopt);
  auto all = rows();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0][1], "");
  EXPECT_EQ(all[0][2], "NULL");
  EXPECT_EQ(all[0][11], "NULL");
  EXPECT_EQ(all[0][12], "NULL");
}

TEST_F(JobsHistory, TheEnginesMarksGiveTheTimes) {
  auto channel = engine_notifier_channel();
  Engine engine = engine_new(std::move(channel.notifier), writer_.database);
  engine_jobs_durations_mark_started(engine, "j");
  engine_jobs_durations_mark_finished(engine, "j");
  // This replaces the fixture's map lookups and its fixed clock too, so the times compared below
  // can only match if the engine's tables were read.
  writer_ = jobs_history_writer(engine);
  // Copies the time out under the table's lock; `at` throws if the engine recorded no mark for the
  // job, which would fail the test.
  const auto mark = [](const std::shared_ptr<Locked<JobTimes>>& table) {
    return table->with([](const JobTimes& t) { return t.at("j"); });
  };
  upsert(job("j"), std::nullopt, "success", std::nullopt);
  auto all = rows();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0][3], debug_trace_timestamp_text(mark(engine.durations_started)));
  EXPECT_EQ(all[0][4], debug_trace_timestamp_text(mark(engine.durations_finished)));
}

TEST_F(JobsHistory, FailuresAreReportedNeverReturned) {
  analytics::ScopedRecordingReports reports;
  // A second owner keeps the pool open while `pool_` is empty, so the same database can be put
  // back for the next step.
  auto pool = pool_;
  pool_.reset();  // before the database's set-up has put a pool in place
  upsert(job("j"), std::nullopt, "error", "x");
  pool_ = pool;
  // Now the pool is available but the statement has no table to write to, which exercises the
  // other failure path.
  auto dropped = await(pool_->execute(Query("DROP TABLE jobs_history")));
  ASSERT_TRUE(dropped);
  upsert(job("k"), std::nullopt, "success", std::nullopt);

  auto all = reports.reports();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].key, "job-database-upsert-error");
  // The outermost context comes first, followed by the getter's own message. The "extensions.db"
  // ending shows that the text came from the fixture's getter and not from the fallback for an
  // unset one.
  EXPECT_EQ(all[0].causes,
            (std::vector<std::string>{"jobs-history-upsert-job-pool",
                                      "sql-database-pool-not-initialized extensions.db"}));
  EXPECT_EQ(
      all[0].payload,
      (nlohmann::json{{"job_id", "j"}, {"extension_name", "video-ext"}, {"status", "error"}}));
  EXPECT_EQ(all[1].key, "job-database-upsert-error");
  // Just the first cause is compared, since the rest is the database's own error text.
  EXPECT_EQ(all[1].causes.front(), "jobs-history-upsert-job-pool");
  EXPECT_EQ(all[1].payload->at("status"), "success");
}

}  // namespace
}  // namespace tw::features::ext::engine
