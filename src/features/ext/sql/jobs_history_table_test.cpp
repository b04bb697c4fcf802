#include <gtest/gtest.h>

#include <sqlite3.h>

#include <string>
#include <vector>

#include "features/ext/sql/jobs_history_table.h"

namespace tw::features::ext::sql {
namespace jobs_history_table_test {
namespace {

struct Db {
  Db() {
    EXPECT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    exec(std::string(kCreateJobsHistoryTable));
  }
  ~Db() { sqlite3_close(db); }
  void exec(const std::string& sql) {
    char* message = nullptr;
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK)
        << (message ? message : "");
  }
  // Every row, each column as text ("NULL" for NULL), in column order.
  std::vector<std::vector<std::string>> rows() {
    std::vector<std::vector<std::string>> out;
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, "SELECT * FROM jobs_history ORDER BY id", -1, &s, nullptr);
    while (sqlite3_step(s) == SQLITE_ROW) {
      std::vector<std::string> row;
      for (int i = 0; i < sqlite3_column_count(s); ++i) {
        const int type = sqlite3_column_type(s, i);
        row.push_back(type == SQLITE_NULL ? "NULL"
                      : type == SQLITE_INTEGER
                          ? "int:" + std::to_string(sqlite3_column_int64(s, i))
                          : reinterpret_cast<const char*>(sqlite3_column_text(s, i)));
      }
      out.push_back(std::move(row));
    }
    sqlite3_finalize(s);
    return out;
  }
  int count(const char* type) {
    sqlite3_stmt* s = nullptr;
    const std::string sql = std::string("SELECT count(*) FROM sqlite_master WHERE type = '") +
                            type + "' AND tbl_name = 'jobs_history'";
    sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr);
    sqlite3_step(s);
    const int n = sqlite3_column_int(s, 0);
    sqlite3_finalize(s);
    return n;
  }
  sqlite3* db = nullptr;
};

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
  ASSERT_TRUE(jobs_history_upsert_row(db.db, success_row()));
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
  ASSERT_TRUE(jobs_history_upsert_row(db.db, failed));
  EXPECT_EQ(db.rows(),
            (std::vector<std::vector<std::string>>{
                {"job-1", R"({"quality":80})", "NULL", "2024-05-01 13:45:07.042",
                 "2024-05-01 13:45:09.500", "success", "NULL", "video", "video", "/in/a.mp4",
                 "int:4096", "/out/a.mp4", "int:1024"},
                {"job-2", "", R"({"q":1})", "2024-05-01 13:45:07.042", "2024-05-01 13:45:08.000",
                 "error", "stage failed", "image", "image", "/in/b.png", "int:0", "NULL", "NULL"},
            }));

  JobEntity again = success_row();
  again.status = "error";
  again.error_details = "second";
  again.output_file_path.reset();
  again.output_file_size_bytes.reset();
  ASSERT_TRUE(jobs_history_upsert_row(db.db, again));
  auto rows = db.rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][5], "error");
  EXPECT_EQ(rows[0][6], "second");
  EXPECT_EQ(rows[0][11], "NULL");
}

TEST(JobsHistoryTable, UpsertWithoutTheTableFails) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  auto r = jobs_history_upsert_row(db, success_row());
  sqlite3_close(db);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().full_text().find("no such table"), std::string::npos)
      << r.error().full_text();
}

}  // namespace
}  // namespace jobs_history_table_test
}  // namespace tw::features::ext::sql
