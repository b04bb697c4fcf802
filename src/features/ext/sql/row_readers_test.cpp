/*
 * Reads rows from SQLite tables through the row readers and checks both the records and the exact
 * error texts. The fixture creates the two tables afresh for each test; query() runs a statement,
 * passes its rows through one reader and stops at the first row that fails. Bad input is made in
 * SQL, either by storing a value of the wrong kind or by shaping the result columns of a SELECT.
 */
#include "features/ext/sql/row_readers.h"

#include "features/ext/sql/jobs_history_table.h"

#include "service/sql/test_support.h"

#include <gtest/gtest.h>

#include <functional>

namespace tw::features::ext::sql {
namespace {

class RowReaders : public ::testing::Test {
 protected:
  void SetUp() override {
    exec(std::string(kCreateJobsHistoryTable));
    exec(std::string(kCreateDebugTracesTable));
  }
  void exec(const std::string& sql) {
    auto done = db_->execute_batch(sql);
    ASSERT_TRUE(done) << done.error().full_text();
  }
  // Every row of `sql` through `read`; the first failing row fails the whole query.
  template <class T>
  Result<std::vector<T>> query(const std::string& sql,
                               std::function<Result<T>(const service::sql::Row&)> read) {
    // T has to be given at the call, as in query<JobEntity>(...): it cannot be deduced from a
    // plain function passed where a std::function is expected.
    auto rows = db_->fetch_all(service::sql::Query(sql));
    // A statement that does not run is a failure of the test itself. A row that does not decode is
    // only returned, so that a test can expect it.
    EXPECT_TRUE(rows) << sql << ": " << rows.error().full_text();
    if (!rows) return std::unexpected(std::move(rows).error());
    std::vector<T> out;
    for (const auto& row : *rows) {
      auto record = read(row);
      if (!record) {
        // Adds an outer layer to the error: chain() then lists this text first and the column
        // error after it, while root_cause() gives the column error alone.
        return std::unexpected(std::move(record).error().context("jobs-history-get-paginated"));
      }
      out.push_back(std::move(*record));
    }
    return out;
  }
  void insert_failed_job() {
    // There is no column list, so the values follow the table's column order: id, the two presets
    // texts, the two time stamps, status and so on. The last two NULLs are the output path and
    // size.
    exec(R"(INSERT INTO jobs_history VALUES ('j1', '{"quality":80}', NULL,
            '2025-03-07 09:05:02.042', '2025-03-07 09:05:09.001', 'error', 'boom', 'video',
            'video', '/in/a.mp4', 1234, NULL, NULL))");
  }
  service::sql::testing::TestConnection db_{"row-readers"};
};

TEST_F(RowReaders, AFailedJobReadsTheSameWhateverTheColumnOrder) {
  insert_failed_job();
  // The override, the output path and the output size are left unset, which is what their NULL
  // columns must read as.
  JobEntity expected;
  expected.id = "j1";
  expected.time_started = "2025-03-07 09:05:02.042";
  expected.time_finished = "2025-03-07 09:05:09.001";
  expected.status = "error";
  expected.error_details = "boom";
  expected.extension_name = "video";
  expected.media_type = "video";
  expected.input_file_path = "/in/a.mp4";
  expected.input_file_size_bytes = 1234;
  expected.media_presets_global = R"({"quality":80})";
  auto all = query<JobEntity>("SELECT * FROM jobs_history", job_entity_from_row);
  ASSERT_TRUE(all) << all.error().debug_text();
  ASSERT_EQ(all->size(), 1u);
  EXPECT_EQ((*all)[0], expected);
  // The columns are shuffled and one unknown column, extra, is added; reading by position would
  // put the output size into id.
  auto reordered = query<JobEntity>(
      "SELECT output_file_size_bytes, media_type, id, 7 AS extra, status, time_finished, "
      "input_file_size_bytes, media_presets_override, error_details, extension_name, "
      "time_started, input_file_path, media_presets_global, output_file_path FROM jobs_history",
      job_entity_from_row);
  ASSERT_TRUE(reordered) << reordered.error().debug_text();
  EXPECT_EQ((*reordered)[0], expected);
}

TEST_F(RowReaders, AValueOfTheWrongStorageClassFailsTheQueryNamingTheColumn) {
  insert_failed_job();
  // SQLite keeps text that is not a number as TEXT even in an INTEGER column, so 'twelve' is
  // stored and the mistake shows only on reading. The row j1 is valid, yet the whole query has to
  // fail.
  exec(R"(INSERT INTO jobs_history VALUES ('j2', '{}', NULL, '2025-03-07 09:06:00.000',
          '2025-03-07 09:06:01.000', 'success', NULL, 'video', 'video', '/in/b.mp4', 'twelve',
          '/out/b.mp4', 10))");
  auto bad_size = query<JobEntity>("SELECT * FROM jobs_history", job_entity_from_row);
  ASSERT_FALSE(bad_size);
  EXPECT_EQ(bad_size.error().chain(),
            (std::vector<std::string>{
                "jobs-history-get-paginated",
                "sql-column-decode column=input_file_size_bytes expected=INTEGER stored=TEXT"}));

  // An optional column with a value of the wrong kind is an error, not an absent value.
  auto bad_optional = query<JobEntity>(
      "SELECT *, 3.5 AS error_details FROM (SELECT id, time_started, time_finished, status, "
      "extension_name, media_type, input_file_path, input_file_size_bytes, output_file_path, "
      "output_file_size_bytes, media_presets_global, media_presets_override FROM jobs_history "
      "WHERE id = 'j1')",
      job_entity_from_row);
  // The inner SELECT leaves out error_details, so that name stands for 3.5 alone. The fields read
  // before it, id to status, are valid, which makes it the first to fail.
  ASSERT_FALSE(bad_optional);
  EXPECT_EQ(bad_optional.error().root_cause(),
            "sql-column-decode column=error_details expected=TEXT stored=REAL");

  // Only id is present. It reads well, so the error names time_started, the next field in reading
  // order, and none of the later missing columns.
  auto missing = query<JobEntity>("SELECT id FROM jobs_history", job_entity_from_row);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().root_cause(), "sql-column-not-found column=time_started");
}

TEST_F(RowReaders, TracesKeepTheirEventTextAndTheJobListTakesTheEarliestStamp) {
  // t2 is inserted first, so the index 0 checked below is t1 only because of ORDER BY id. The odd
  // spaces in the event of t1 must survive, which they would not if the JSON were parsed and
  // written again.
  exec(R"(INSERT INTO debug_traces VALUES
          ('t2', '2025-03-07 09:05:02.100', 'j1', '/in/a.mp4', NULL, '{"type":"JobEnqueued"}'),
          ('t1', '2025-03-07 09:05:02.042', 'j1', '/in/a.mp4', 'video', '{ "type" : "JobError", "error_message":"x"}'))");
  auto traces = query<DebugTrace>("SELECT * FROM debug_traces ORDER BY id", debug_trace_from_row);
  ASSERT_TRUE(traces) << traces.error().debug_text();
  ASSERT_EQ(traces->size(), 2u);
  EXPECT_EQ((*traces)[0].event, R"({ "type" : "JobError", "error_message":"x"})");
  EXPECT_EQ((*traces)[0].extension_name, "video");
  EXPECT_EQ((*traces)[1].extension_name, std::nullopt);

  auto jobs = query<JobInfo>(std::string(kDebugTracesJobIds), job_info_from_row);
  ASSERT_TRUE(jobs) << jobs.error().debug_text();
  // Both traces belong to j1 and fold into one entry, with the stamp ending in .042 rather than
  // .100.
  EXPECT_EQ(*jobs, (std::vector<JobInfo>{{"j1", "/in/a.mp4", "2025-03-07 09:05:02.042"}}));
}

}  // namespace
}  // namespace tw::features::ext::sql
