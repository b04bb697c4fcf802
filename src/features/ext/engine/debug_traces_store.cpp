// The parts of the trace store that go through the extensions database's pool.
#include "features/analytics/report.h"
#include "features/ext/engine/debug_traces.h"
#include "features/ext/engine/debug_traces_writer.h"
#include "platform/shell/shell.h"
#include "service/sql/pool.h"

namespace tw::features::ext::engine {
namespace {

using service::sql::Connection;
using service::sql::Pool;

// A database without a provider function gets its own error here; calling an empty std::function
// would throw instead. A provider that is set may still fail with its own error.
Result<std::shared_ptr<Pool>> get_pool(const TraceDatabase& database) {
  if (!database.get_pool) return fail("sql-database-pool-not-initialized");
  return database.get_pool();
}

}  // namespace

// Adapts the list to the pulling overload: a batch of two yields its first element, its second,
// then nullptr as the end mark. The lambda refers to `at` and `batch`, which stay valid because
// this coroutine waits for the write to finish.
boost::asio::awaitable<Result<void>> debug_traces_write(const TraceDatabase& database,
                                                        const std::vector<DebugTrace>& batch) {
  std::size_t at = 0;
  co_return co_await debug_traces_write(
      database, [&]() -> const DebugTrace* { return at < batch.size() ? &batch[at++] : nullptr; });
}

// `next` is called inside the pool's callback, not by the caller, so whatever it reads must stay
// valid and untouched until this coroutine completes.
boost::asio::awaitable<Result<void>> debug_traces_write(
    const TraceDatabase& database, const std::function<const DebugTrace*()>& next) {
  TW_CO_ASSIGN_OR_RETURN(const auto pool, get_pool(database), "debug-trace-insert-pool");
  bool reached = false;
  auto written = co_await pool->run<void>([&next, &reached](Connection& c) {
    // Set before the first statement, so an error from the transaction itself keeps its own
    // context and only a callback that never ran is labelled as a failed begin.
    reached = true;
    return sql::debug_traces_upsert_in_transaction(c, next);
  });
  // Without a connection (none within the acquire time-out, a closed pool) the transaction could
  // not begin.
  if (!written && !reached) {
    co_return fail(std::move(written).error().context("debug-trace-insert-pool-tx-begin"));
  }
  co_return written;
}

void debug_traces_notify(const TraceDatabase& database, std::string_view job_id) {
  auto args = debug_trace_inserted_event_args(kDebugTracesEvent, job_id);
  if (!args || !database.app) return;
  // A failed delivery is dropped: the window fetches the job's traces on its next event. The
  // shell calls in-process listeners on this thread; none of them may fail the job's task.
  try {
    // The arguments arrive as JSON text and the shell wants a value. Parsing with exceptions off
    // gives a discarded value for bad text, and that is not sent.
    auto payload = nlohmann::json::parse(args->second, nullptr, false);
    if (!payload.is_discarded()) (void)database.app->emit(args->first, std::move(payload));
  } catch (...) {
  }
}

namespace {

// An empty batch ends before the pool is asked for. With a writer the batch is moved out and this
// returns, leaving both the write and its notification to the writer. Otherwise the batch is
// written here, and a failure is reported rather than returned, since callers get no result. A
// single event names the first row's job: rows of j1 and j2 announce j1 alone.
boost::asio::awaitable<void> insert_good(const TraceDatabase& database,
                                         std::vector<DebugTrace>& batch) {
  if (batch.empty()) co_return;
  if (database.writer) {
    co_await database.writer->hand_over(std::move(batch));
    co_return;
  }
  auto written = co_await debug_traces_write(database, batch);
  if (!written) {
    analytics::report_non_fatal_error("ext-engine-upsert-traces-error-upsert", written.error());
    co_return;
  }
  debug_traces_notify(database, batch.front().job_id);
}

}  // namespace

boost::asio::awaitable<void> debug_trace_insert(const TraceDatabase& database,
                                                const std::vector<Result<DebugTrace>>& traces) {
  // The batch is a named local because insert_good takes it by reference and may move from it.
  std::vector<DebugTrace> batch = engine_upsert_traces(traces);
  co_await insert_good(database, batch);
}

boost::asio::awaitable<void> debug_trace_insert(const TraceDatabase& database,
                                                std::vector<Result<DebugTrace>>&& traces) {
  std::vector<DebugTrace> batch = engine_upsert_traces(std::move(traces));
  co_await insert_good(database, batch);
}

boost::asio::awaitable<void> debug_trace_flush(const TraceDatabase& database) {
  if (database.writer) co_await database.writer->flush();
}

boost::asio::awaitable<Result<std::vector<JobInfo>>> debug_traces_get_job_ids(
    const TraceDatabase& database) {
  // Flushing before the read lets the query see traces that were handed to the writer but not yet
  // committed.
  co_await debug_trace_flush(database);
  TW_CO_ASSIGN_OR_RETURN(const auto pool, get_pool(database), "debug-trace-get-job-ids-pool");
  co_return co_await pool->run<std::vector<JobInfo>>(
      [](Connection& c) { return sql::debug_traces_select_job_ids(c); });
}

boost::asio::awaitable<Result<std::vector<DebugTrace>>> debug_traces_get_for_job(
    const TraceDatabase& database, std::string job_id,
    std::optional<std::vector<std::string>> type_filters,
    std::optional<std::vector<std::string>> level_filters,
    std::optional<std::string> after_timestamp, std::optional<std::string> after_id) {
  co_await debug_trace_flush(database);
  TW_CO_ASSIGN_OR_RETURN(const auto pool, get_pool(database), "debug-trace-get-for-job-pool");
  // The query lives in this coroutine's frame, so the reference captured below holds until the
  // pool has run the callback.
  sql::DebugTracesForJobQuery query{std::move(job_id), std::move(type_filters),
                                    std::move(level_filters), std::move(after_timestamp),
                                    std::move(after_id)};
  co_return co_await pool->run<std::vector<DebugTrace>>(

      [&query](Connection& c) { return sql::debug_traces_select_for_job(c, query); });
}

}  // namespace tw::features::ext::engine
