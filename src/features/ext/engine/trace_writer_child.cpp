// A child for the trace writer's process tests: jobs that write traces and history rows into a
// real extensions database, ended from outside.
//
//   tw_trace_writer_child jobs <database path>   runs jobs until killed; prints "history <id>"
//                                                once each job's history row is committed
//   tw_trace_writer_child quit <database path> <n>  hands over n traces in jobs of ten, each
//                                                followed by its history row, then quits as
//                                                the application does (drain, then _Exit)
#include <boost/asio/thread_pool.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "features/ext/engine/debug_traces.h"
#include "features/ext/engine/debug_traces_writer.h"
#include "features/ext/sql/database.h"
#include "features/ext/sql/jobs_history_table.h"
#include "features/ext/sql/trace_database.h"
#include "lib/runtime/block_on.h"
#include "platform/credentials/memory_credential_store.h"

namespace {

namespace engine = tw::features::ext::engine;
namespace sql = tw::features::ext::sql;

constexpr int kTracesPerJob = 50;

tw::features::ext::sql::JobEntity history_row(const std::string& id) {
  sql::JobEntity row;
  row.id = id;
  row.media_presets_global = R"({"quality":"medium"})";
  row.time_started = "2026-01-01 00:00:00.000";
  row.time_finished = "2026-01-01 00:00:01.000";
  row.status = "success";
  row.extension_name = "video";
  row.media_type = "video";
  row.input_file_path = "/in/" + id + ".mp4";
  row.input_file_size_bytes = 1'000;
  row.output_file_path = "/out/" + id + ".mp4";
  row.output_file_size_bytes = 500;
  return row;
}

std::vector<tw::Result<engine::DebugTrace>> traces_of(const std::string& job, int from, int n) {
  std::vector<tw::Result<engine::DebugTrace>> out;
  for (int i = from; i < from + n; ++i) {
    out.push_back(engine::debug_trace_new(
        "/in/" + job + ".mp4", job, "video",
        engine::event::ExtensionConsoleLog{engine::LogEntry{"log", {std::to_string(i)}}}));
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::string mode = argv[1];
  boost::asio::thread_pool callers(2);
  boost::asio::thread_pool blocking(2);
  sql::Database db("extensions", argv[2], sql::extensions_database_migrations(),
                   tw::service::sql::DatabaseEncryptionKey(
                       std::make_shared<tw::platform::credentials::MemoryCredentialStore>()),
                   false, blocking.get_executor());
  auto opened =
      tw::runtime::block_on(callers.get_executor(), sql::init_with_key(db, std::string(64, 'k')));
  if (!opened) {
    std::fprintf(stderr, "%s\n", opened.error().full_text().c_str());
    return 3;
  }
  const engine::TraceDatabase traces = sql::ext_sql_trace_database(db);

  if (mode == "quit") {
    const int n = argc > 3 ? std::atoi(argv[3]) : 1'000;
    for (int i = 0; i < n; ++i) {
      tw::runtime::block_on(callers.get_executor(),
                            engine::debug_trace_insert(traces, traces_of("quit", i, 1)));
      if (i % 10 == 9) {
        tw::runtime::block_on(
            callers.get_executor(),
            traces.writer->hand_over_history(history_row("quit-" + std::to_string(i / 10))));
      }
    }
    std::printf("handed %d\n", n);
    const bool drained = sql::ext_sql_drain_traces(db, std::chrono::seconds(2));
    std::printf("drained %d\n", drained ? 1 : 0);
    std::fflush(nullptr);
    std::_Exit(0);
  }

  for (int job = 0;; ++job) {
    const std::string id = "job-" + std::to_string(job);
    for (int i = 0; i < kTracesPerJob; ++i) {
      tw::runtime::block_on(callers.get_executor(),
                            engine::debug_trace_insert(traces, traces_of(id, i, 1)));
    }
    // As the job task does: the history row queued behind the job's traces; the flush tells
    // when it is committed.
    tw::runtime::block_on(callers.get_executor(),
                          traces.writer->hand_over_history(history_row(id)));
    tw::runtime::block_on(callers.get_executor(), engine::debug_trace_flush(traces));
    std::printf("history %s\n", id.c_str());
    std::fflush(stdout);
  }
}
