// Debug traces: one row of the extensions database's `debug_traces` per step of a job's life.
//
// `debug_trace_new` wraps an InnerEvent into a DebugTrace (a random id "debug_trace_XXXXXXXX",
// the local time as 23-character text, the event's stored JSON). `debug_trace_insert` writes a
// batch of built traces in one transaction and then tells the front end, with one
// "ext-debug-traces" {"job_id":…} event, which job gained traces. With a trace writer
// (debug_traces_writer.h) it only hands the batch over: the writer commits what every caller
// handed it in shared transactions, and `debug_trace_flush` waits for that. It never fails its
// caller: an unbuildable entry, a missing pool or a failed statement is reported and the job goes
// on. The two queries serve the debug-traces window and the export; they first flush, so that
// they see every trace handed over before them.
//
// The extensions database service is reached through TraceDatabase: its pool accessor
// (`ext_sql_get_pool`) and the application handle whose emit reaches every web view.
//
//   std::vector<Result<DebugTrace>> batch;
//   batch.push_back(debug_trace_new(input, job_id, extension, event::JobEnqueued{}));
//   co_await debug_trace_insert(database, batch);
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "features/ext/engine/debug_event.h"
#include "features/ext/sql/debug_traces_table.h"
#include "utils/error.h"

namespace tw::service::sql {
class Pool;
}
namespace tw::platform::shell {
class App;
}

namespace tw::features::ext::engine {

class TraceWriter;

using sql::DebugTrace;
using sql::JobInfo;

inline constexpr std::string_view kDebugTracesEvent = "ext-debug-traces";

// What the trace store uses of the extensions database service.
struct TraceDatabase {
  // `ext_sql_get_pool`: the pool, or the error that it is not there yet.
  std::function<Result<std::shared_ptr<service::sql::Pool>>()> get_pool;
  // The application: "ext-debug-traces" goes out through its emit. None: nobody is told.
  std::shared_ptr<platform::shell::App> app;
  // The database's writer: none, and every insert is its own transaction, awaited.
  std::shared_ptr<TraceWriter> writer;
};

// The payload of "ext-debug-traces".
struct DebugTraceInsertedEvent {
  std::string job_id;
};
constexpr auto wire_description(wire::For<DebugTraceInsertedEvent>) {
  using namespace wire;
  return record("DebugTraceInsertedEvent", field("job_id", &DebugTraceInsertedEvent::job_id));
}

// "%Y-%m-%d %H:%M:%S.mmm" in local time, 23 characters, no zone; milliseconds truncated.
std::string debug_trace_timestamp_text(std::chrono::system_clock::time_point time);

Result<DebugTrace> debug_trace_new(std::string input_file_path, std::string job_id,
                                   std::optional<std::string> extension_name, InnerEvent event);

// The good entries of `traces`, copied in order; each error entry is reported under
// "ext-engine-upsert-traces-error-create".
std::vector<DebugTrace> engine_upsert_traces(const std::vector<Result<DebugTrace>>& traces);
// The same, moving the good entries out of `traces`.
std::vector<DebugTrace> engine_upsert_traces(std::vector<Result<DebugTrace>>&& traces);

// The name and the compact JSON payload {"job_id":…} of one "ext-debug-traces" event.
Result<std::pair<std::string, std::string>> debug_trace_inserted_event_args(
    std::string_view event_name, std::string_view job_id);

boost::asio::awaitable<void> debug_trace_insert(const TraceDatabase& database,
                                                const std::vector<Result<DebugTrace>>& traces);
// The same for traces the caller is done with: they are moved on, so that a large batch is not
// held twice while the writer takes it.
boost::asio::awaitable<void> debug_trace_insert(const TraceDatabase& database,
                                                std::vector<Result<DebugTrace>>&& traces);

// Returns once every trace handed to the database's writer before the call is committed or its
// batch reported; at once without a writer.
boost::asio::awaitable<void> debug_trace_flush(const TraceDatabase& database);

// The two halves of a written batch, for the writer: one transaction of `batch` (the failure
// carrying its step's context), and one "ext-debug-traces" event for `job_id`.
boost::asio::awaitable<Result<void>> debug_traces_write(const TraceDatabase& database,
                                                        const std::vector<DebugTrace>& batch);
// The same over the rows `next` gives on the database's thread, one at a time, until it gives none.
boost::asio::awaitable<Result<void>> debug_traces_write(
    const TraceDatabase& database, const std::function<const DebugTrace*()>& next);
void debug_traces_notify(const TraceDatabase& database, std::string_view job_id);

boost::asio::awaitable<Result<std::vector<JobInfo>>> debug_traces_get_job_ids(
    const TraceDatabase& database);

boost::asio::awaitable<Result<std::vector<DebugTrace>>> debug_traces_get_for_job(
    const TraceDatabase& database, std::string job_id,
    std::optional<std::vector<std::string>> type_filters,
    std::optional<std::vector<std::string>> level_filters,
    std::optional<std::string> after_timestamp, std::optional<std::string> after_id);

}  // namespace tw::features::ext::engine
