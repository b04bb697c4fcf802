// Test support: the extensions database with the tables a job writes (debug_traces and
// jobs_history) in a temporary folder, for a handler fixture's engine, with or without the
// group-commit trace writer, and the reading of a job's traces back.
//
//   TraceDatabaseHolder traces;
//   HandlerFixture f(traces.trace_database(true));
//   traces.trace_types("file_1");   // {"FileAdded", ...}
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/thread_pool.hpp>
#include <nlohmann/json.hpp>

#include "features/ext/engine/debug_traces.h"
#include "features/ext/engine/debug_traces_writer.h"
#include "features/ext/sql/database.h"
#include "features/ext/sql/debug_traces_table.h"
#include "features/ext/sql/jobs_history_table.h"
#include "features/ext/sql/temporary_files_table.h"
#include "lib/runtime/block_on.h"
#include "service/sql/pool.h"
#include "service/sql/test_support.h"

namespace tw::features::mf::testing {

// The extensions database with the tables a job writes, opened before the handler is built.
class TraceDatabaseHolder {
 public:
  TraceDatabaseHolder() {
    service::sql::ConnectOptions o;
    o.path = database_path().string();
    o.create_if_missing = true;
    o.key = database_key();
    // Synced as the program's own file is, or each commit of the traces waits for the disk.
    o.synchronous = ext::sql::kDatabaseSynchronous;
    auto pool = runtime::block_on(callers_.get_executor(),
                                  service::sql::Pool::connect(o, {}, blocking_.get_executor()));
    if (!pool) throw std::runtime_error(pool.error().full_text());
    pool_ = *pool;
    auto created = runtime::block_on(
        callers_.get_executor(), pool_->run<void>([](service::sql::Connection& c) -> Result<void> {
          TW_TRY(c.execute_batch(std::string(ext::sql::kCreateDebugTracesTable)));
          TW_TRY(c.execute_batch(std::string(ext::sql::kCreateTemporaryFilesTable)));
          return c.execute_batch(std::string(ext::sql::kCreateJobsHistoryTable));
        }));
    if (!created) throw std::runtime_error(created.error().full_text());
  }
  ~TraceDatabaseHolder() { runtime::block_on(callers_.get_executor(), pool_->close()); }

  // The file and its key, for a process that opens the same database.
  std::filesystem::path database_path() const { return dir_.path() / "extensions.db"; }
  static std::string database_key() { return std::string(64, 'k'); }

  // `writer`: traces go through a group-commit writer, whose commits are counted; otherwise each
  // insert is its own awaited transaction.
  ext::engine::TraceDatabase trace_database(bool writer = false) {
    ext::engine::TraceDatabase database;
    database.get_pool = [pool = pool_]() -> Result<std::shared_ptr<service::sql::Pool>> {
      return pool;
    };
    if (writer) {
      ext::engine::TraceWriterOptions options;
      options.on_batch = [commits = trace_commits_](std::size_t, bool committed) {
        if (committed) ++*commits;
      };
      database.writer = ext::engine::TraceWriter::start(
          database.get_pool, {}, blocking_.get_executor(), std::move(options));
    }
    return database;
  }
  const std::shared_ptr<service::sql::Pool>& pool() const { return pool_; }
  std::size_t trace_commits() const { return trace_commits_->load(); }
  template <class T>
  T await_db(boost::asio::awaitable<T> task) {
    return runtime::block_on(callers_.get_executor(), std::move(task));
  }

  struct TraceRow {
    std::optional<std::string> extension_name;
    nlohmann::json event;
  };
  // The job's traces in written order.
  std::vector<TraceRow> trace_rows(const std::string& job_id) {
    auto rows = runtime::block_on(
        callers_.get_executor(),
        pool_->fetch_all(service::sql::Query("SELECT extension_name, event FROM debug_traces "
                                             "WHERE job_id = ? ORDER BY rowid")
                             .bind(job_id)));
    if (!rows) throw std::runtime_error(rows.error().full_text());
    std::vector<TraceRow> out;
    for (const auto& row : *rows) {
      TraceRow r;
      if (const auto* name = std::get_if<std::string>(&row.at(0))) r.extension_name = *name;
      if (const auto* text = std::get_if<std::string>(&row.at(1)))
        r.event = nlohmann::json::parse(*text);
      out.push_back(std::move(r));
    }
    return out;
  }
  std::vector<std::string> trace_types(const std::string& job_id) {
    std::vector<std::string> out;
    for (const TraceRow& r : trace_rows(job_id))
      out.push_back(r.event.value("type", ""));
    return out;
  }
  // The traces of one type.
  std::vector<TraceRow> traces_of(const std::string& job_id, std::string_view type) {
    std::vector<TraceRow> out;
    for (TraceRow& r : trace_rows(job_id))
      if (r.event.value("type", "") == type) out.push_back(std::move(r));
    return out;
  }

 private:
  service::sql::testing::TempDir dir_{"mf-start"};
  boost::asio::thread_pool callers_{1};
  boost::asio::thread_pool blocking_{2};
  std::shared_ptr<service::sql::Pool> pool_;
  std::shared_ptr<std::atomic<std::size_t>> trace_commits_ =
      std::make_shared<std::atomic<std::size_t>>(0);
};

}  // namespace tw::features::mf::testing
