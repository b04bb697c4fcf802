// The trace writer in a process that ends: killed in the middle of its jobs, or quitting with
// traces still queued. The child (trace_writer_child.cpp) writes into a real extensions database;
// the test opens that file afterwards as the next start would.
#include <gtest/gtest.h>

#include <boost/asio/thread_pool.hpp>

#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "features/analytics/report.h"
#include "features/ext/sql/database.h"
#include "features/ext/sql/jobs_history_table.h"
#include "lib/runtime/block_on.h"
#include "platform/credentials/memory_credential_store.h"
#include "service/sql/test_support.h"
#include "support/child_process.h"
#include "support/test_paths.h"

namespace tw::features::ext::engine {
namespace trace_writer_process_test {
namespace {

namespace fs = std::filesystem;

// One child of tw_trace_writer_child with the given arguments.
tw::testing::ChildProcess child_of(std::vector<std::string> args) {
  args.insert(args.begin(),
              tw::testing::build_path("src/features/ext/engine/tw_trace_writer_child").string());
  return tw::testing::ChildProcess({.args = std::move(args)});
}

class TraceWriterProcess : public ::testing::Test {
 protected:
  // Opens the file as the start does, after the child is gone.
  sql::Database open() {
    sql::Database db("extensions", path(), sql::extensions_database_migrations(),
                     service::sql::DatabaseEncryptionKey(
                         std::make_shared<platform::credentials::MemoryCredentialStore>()),
                     false, blocking_.get_executor());
    auto opened =
        runtime::block_on(callers_.get_executor(), sql::init_with_key(db, std::string(64, 'k')));
    EXPECT_TRUE(opened) << opened.error().full_text();
    return db;
  }
  std::vector<service::sql::Row> rows(const sql::Database& db, const std::string& query) {
    auto pool = sql::ext_sql_get_pool(db);
    EXPECT_TRUE(pool) << pool.error().full_text();
    if (!pool) return {};
    auto rows =
        runtime::block_on(callers_.get_executor(), (*pool)->fetch_all(service::sql::Query(query)));
    EXPECT_TRUE(rows) << rows.error().full_text();
    return rows ? *rows : std::vector<service::sql::Row>{};
  }
  std::string path() const { return (dir_.path() / "extensions.db").string(); }

  service::sql::testing::TempDir dir_{"trace-writer-process"};
  boost::asio::thread_pool callers_{1};
  boost::asio::thread_pool blocking_{2};
  analytics::ScopedRecordingReports reports_;
};

TEST_F(TraceWriterProcess, AKillInTheMiddleOfJobsLeavesASoundFileAndEveryHistoryRow) {
  std::vector<std::string> written;
  {
    auto child = child_of({"jobs", path()});
    for (int i = 0; i < 20; ++i) {
      const std::string line = child.line();
      ASSERT_TRUE(line.starts_with("history ")) << line;
      written.push_back(line.substr(8));
    }
    child.signal(SIGKILL);
    const int status = child.wait_status();
    ASSERT_TRUE(WIFSIGNALED(status));
  }
  const auto db = open();
  EXPECT_TRUE(reports_.keys().empty());
  // Nothing was moved aside: the file was opened as it is.
  for (const auto& entry : fs::directory_iterator(dir_.path()))
    EXPECT_EQ(entry.path().filename().string().find(".corrupt-"), std::string::npos);

  const auto integrity = rows(db, "PRAGMA integrity_check;");
  ASSERT_EQ(integrity.size(), 1u);
  EXPECT_EQ(*integrity[0].text(0), "ok");
  // Every history row that the child saw committed is there, whole, with all its job's traces.
  for (const std::string& id : written) {
    const auto history = rows(db,
                              "SELECT status, output_file_path, output_file_size_bytes, "
                              "(SELECT count(*) FROM debug_traces WHERE job_id = h.id) "
                              "FROM jobs_history AS h WHERE id = '" +
                                  id + "'");
    ASSERT_EQ(history.size(), 1u) << id;
    EXPECT_EQ(*history[0].text(0), "success");
    EXPECT_EQ(*history[0].text(1), "/out/" + id + ".mp4");
    EXPECT_EQ(std::get<std::int64_t>(history[0].at(2)), 500);
    EXPECT_EQ(std::get<std::int64_t>(history[0].at(3)), 50) << id;
  }
}

TEST_F(TraceWriterProcess, AQuitWithTracesAndHistoryRowsQueuedLeavesThemInTheTables) {
  {
    auto child = child_of({"quit", path(), "5000"});
    EXPECT_EQ(child.line(), "handed 5000");
    EXPECT_EQ(child.line(), "drained 1");
    const int status = child.wait_status();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  const auto db = open();
  const auto count = rows(db, "SELECT count(*) FROM debug_traces WHERE job_id = 'quit'");
  ASSERT_EQ(count.size(), 1u);
  EXPECT_EQ(std::get<std::int64_t>(count[0].at(0)), 5000);
  const auto history = rows(db, "SELECT count(*) FROM jobs_history WHERE id LIKE 'quit-%'");
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(std::get<std::int64_t>(history[0].at(0)), 500);
}

}  // namespace
}  // namespace trace_writer_process_test
}  // namespace tw::features::ext::engine
