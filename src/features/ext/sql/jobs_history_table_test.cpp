/*
 * Runs the migration texts and the one-row upsert of jobs_history against a SQLite connection. Db
 * creates the table when it is constructed, the tests write through its connection, and rows()
 * reads the table back as text, so one comparison covers the bind order, the NULLs and the storage
 * class of each column. The last test skips Db on purpose, to have a connection without the table.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "features/ext/sql/jobs_history_table.h"
#include "service/sql/test_support.h"

namespace tw::features::ext::sql {
namespace jobs_history_table_test {
namespace {

using service::sql::Connection;
using service::sql::Null;
using service::sql::Query;

struct Db {
  // The members are initialised before this body runs, so connection is ready although it is
  // declared last.
  Db() { exec(std::string(kCreateJobsHistoryTable)); }
  void exec(const std::string& sql) {
    auto done = connection->execute_batch(sql);
    // ASSERT_TRUE returns from the function it stands in, which must therefore return void. It
    // ends exec only: the constructor or test that called it carries on with the failure recorded.
    ASSERT_TRUE(done) << done.error().full_text();
  }
  // Every row, each column as text ("NULL" for NULL), in column order.
  std::vector<std::vector<std::string>> rows() {
    std::vector<std::vector<std::string>> out;
    auto found = connection->fetch_all(Query("SELECT * FROM jobs_history ORDER BY id"));
    EXPECT_TRUE(found) << found.error().full_text();
    // A failed fetch is already recorded above; the empty fallback lets the loop run zero times
    // instead of reading a value that is not there.
    for (const auto& r : found.value_or(std::vector<service::sql::Row>{})) {
      std::vector<std::string> row;
      for (std::size_t i = 0; i < r.size(); ++i) {
        const auto& v = r.at(i);
        // The prefix keeps an INTEGER apart from a TEXT with the same digits: 4096 stored as an
        // integer gives "int:4096", stored as text it would give "4096". std::get throws if the
        // value is not a string either.
        row.push_back(std::holds_alternative<Null>(v) ? "NULL"
                      : std::holds_alternative<std::int64_t>(v)
                          ? "int:" + std::to_string(std::get<std::int64_t>(v))
                          : std::get<std::string>(v));
      }
      out.push_back(std::move(row));
    }
    return out;
  }
  // In sqlite_master an index carries the name of its table in tbl_name, so the same query counts
  // the table itself or its indexes, depending on the type.
  int count(const char* type) {
    auto found = connection->fetch_one(
        Query("SELECT count(*) FROM sqlite_master WHERE type = ? AND tbl_name = 'jobs_history'")
            .bind(type));
    EXPECT_TRUE(found) << found.error().full_text();
    // -1 is a value no count can have, so a failed query cannot pass for an empty schema.
    return found ? static_cast<int>(found->integer(0).value_or(-1)) : -1;
  }
  Connection& db() { return *connection; }
  service::sql::testing::TestConnection connection{"jobs-history"};
};

// The initialisers are positional and must follow the member order of JobEntity. Many neighbours
// are strings, so two swapped values would still compile.
JobEntity success_row() {
  return JobEntity{"job-1",
                   R"({"quality":80})",
                   std::nullopt,
                   "2024-05-01 13:45:07.042",
                   "2024-05-01 13:45:09.500",
                   "success",
                   std::nullopt,
                   "video",
                   "video",
                   "/in/a.mp4",
                   4096,
                   "/out/a.mp4",
                   1024};
}

TEST(JobsHistoryTable, MigrationAndStatementTextsAreExactToTheByte) {
  // Stored databases carry checksums of these texts; any edit breaks every existing database.
  EXPECT_EQ(kCreateJobsHistoryTable.size(), 1031u);
  EXPECT_EQ(kCreateJobsHistoryTableRevert.size(), 290u);
  EXPECT_EQ(kJobsHistoryUpsert.size(), 1022u);
  EXPECT_NE(kCreateJobsHistoryTable.back(), '\n');
  EXPECT_NE(kCreateJobsHistoryTableRevert.back(), '\n');
  EXPECT_NE(kJobsHistoryUpsert.back(), '\n');
  EXPECT_EQ(kCreateJobsHistoryTableDescription, "create_jobs_history_table");
  EXPECT_EQ(kCreateJobsHistoryTableRevertDescription, "create_jobs_history_table_revert");

  Db db;
  EXPECT_EQ(db.count("table"), 1);
  EXPECT_EQ(db.count("index"), 6);                // five of ours and the primary key's
  db.exec(std::string(kCreateJobsHistoryTable));  // IF NOT EXISTS: applying twice is harmless
  db.exec(std::string(kCreateJobsHistoryTableRevert));
  EXPECT_EQ(db.count("table"), 0);
  EXPECT_EQ(db.count("index"), 0);
}

TEST(JobsHistoryTable, UpsertBindsInColumnOrderWithNullsAndReplacesBySecondWrite) {
  Db db;
  ASSERT_TRUE(jobs_history_upsert_row(db.db(), success_row()));
  // Covers the values that are easily confused with NULL: the empty presets text must come back as
  // "" and the size 0 as "int:0", while the absent output path and size come back as "NULL".
  JobEntity failed{"job-2",
                   "",
                   R"({"q":1})",
                   "2024-05-01 13:45:07.042",
                   "2024-05-01 13:45:08.000",
                   "error",
                   "stage failed",
                   "image",
                   "image",
                   "/in/b.png",
                   0,
                   std::nullopt,
                   std::nullopt};
  ASSERT_TRUE(jobs_history_upsert_row(db.db(), failed));
  EXPECT_EQ(db.rows(),
            (std::vector<std::vector<std::string>>{
                {"job-1", R"({"quality":80})", "NULL", "2024-05-01 13:45:07.042",
                 "2024-05-01 13:45:09.500", "success", "NULL", "video", "video", "/in/a.mp4",
                 "int:4096", "/out/a.mp4", "int:1024"},
                {"job-2", "", R"({"q":1})", "2024-05-01 13:45:07.042", "2024-05-01 13:45:08.000",
                 "error", "stage failed", "image", "image", "/in/b.png", "int:0", "NULL", "NULL"},
            }));

  // Same id as the first row, so this write takes the ON CONFLICT branch.
  JobEntity again = success_row();
  again.status = "error";
  again.error_details = "second";
  // Clearing fields that were set shows that the update also writes NULL over an old value:
  // "/out/a.mp4" has to disappear, not survive from the first write.
  again.output_file_path.reset();
  again.output_file_size_bytes.reset();
  ASSERT_TRUE(jobs_history_upsert_row(db.db(), again));
  auto rows = db.rows();
  // Still two rows, because job-1 was updated in place. Below, index 5 is status, 6 is
  // error_details and 11 is output_file_path, counted from 0 in column order.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][5], "error");
  EXPECT_EQ(rows[0][6], "second");
  EXPECT_EQ(rows[0][11], "NULL");
}

TEST(JobsHistoryTable, UpsertWithoutTheTableFails) {
  service::sql::testing::TestConnection empty("jobs-history-empty");
  auto r = jobs_history_upsert_row(*empty, success_row());
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().full_text().find("no such table"), std::string::npos)
      << r.error().full_text();
}

}  // namespace
}  // namespace jobs_history_table_test
}  // namespace tw::features::ext::sql
