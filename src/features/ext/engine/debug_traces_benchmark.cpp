// The trace store's costs: rows per second written through `debug_trace_insert` in batches of 1
// (how the forwarding tasks write) and of 50, the same one at a time through the trace writer
// against a bare loop that inserts every row in one transaction, and one cursor refresh of the
// debug-traces window on a job with 10,000 of the table's 200,000 rows; and the bytes written to
// disk per trace when traces come one at a time at a job's pace, committed each alone (how the
// engine wrote them) against the writer that waits for more before a commit.
#include <benchmark/benchmark.h>

#include <boost/asio/thread_pool.hpp>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

#include "features/ext/engine/debug_traces.h"
#include "features/ext/engine/debug_traces_writer.h"
#include "features/ext/sql/database.h"
#include "lib/runtime/block_on.h"
#include "service/sql/pool.h"
#include "service/sql/test_support.h"

namespace tw::features::ext::engine {
namespace {

namespace asio = boost::asio;
using runtime::block_on;
using service::sql::Connection;
using service::sql::Pool;

using service::sql::testing::TempDir;

constexpr std::size_t kRows = 200'000;
constexpr std::size_t kJobs = 20;  // the target job gets every 20th row: 10,000 rows

struct Store {
  // `as_application`: WAL with NORMAL syncs, as the application opens its extensions database.
  explicit Store(bool as_application = false) {
    service::sql::ConnectOptions o;
    o.path = (dir.path() / "extensions.db").string();
    o.create_if_missing = true;
    o.key = std::string(64, 'k');
    o.log_statements = false;
    if (as_application) {
      o.journal_mode = "WAL";
      o.synchronous = sql::kDatabaseSynchronous;
    }
    pool = block_on(callers.get_executor(), Pool::connect(o, {}, blocking.get_executor())).value();
    block_on(callers.get_executor(), pool->run<void>([](Connection& c) {
      return c.execute_batch(std::string(sql::kCreateDebugTracesTable));
    })).value();
    database.get_pool = [this]() -> Result<std::shared_ptr<Pool>> { return pool; };
  }
  ~Store() { block_on(callers.get_executor(), pool->close()); }

  TempDir dir{"debug-traces-bench"};
  asio::thread_pool callers{1};
  asio::thread_pool blocking{2};
  std::shared_ptr<Pool> pool;
  TraceDatabase database;
};

InnerEvent line_event(std::size_t i) {
  return event::ExtensionStageProcessStdoutLine{
      JobStage{"encode", 0, 2, std::string("video")},
      ExecutionInfo{"ffmpeg",
                    "/opt/tools/ffmpeg",
                    {"-i", "/in/a.mp4", "-c:v", "libx264", "/out.mp4"},
                    "/opt/tools/ffmpeg -i /in/a.mp4 -c:v libx264 /out.mp4"},
      "frame=" + std::to_string(i) + " fps=60 q=28.0 size=1024kB time=00:00:10.00 speed=2.0x"};
}

// Writes kRows rows, spread over kJobs jobs, in batches of `batch` through the store.
void fill(Store& store, std::size_t batch) {
  std::vector<Result<DebugTrace>> traces;
  traces.reserve(batch);
  for (std::size_t i = 0; i < kRows; ++i) {
    const std::string job = "job-" + std::to_string(i % kJobs);
    traces.push_back(debug_trace_new("/in/" + job + ".mp4", job, "video", line_event(i)));
    if (traces.size() == batch || i + 1 == kRows) {
      block_on(store.callers.get_executor(), debug_trace_insert(store.database, traces));
      traces.clear();
    }
  }
}

void BM_Insert200kRows(benchmark::State& state) {
  const auto batch = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    auto store = std::make_unique<Store>();
    state.ResumeTiming();
    fill(*store, batch);
    state.PauseTiming();
    store.reset();
    state.ResumeTiming();
  }
  state.counters["rows_per_s"] = benchmark::Counter(static_cast<double>(kRows) * state.iterations(),
                                                    benchmark::Counter::kIsRate);
}
// Real time: the rows are written on the pool's blocking thread, not on the timed one.
BENCHMARK(BM_Insert200kRows)
    ->Arg(1)
    ->Arg(50)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

// Every row handed over alone, as the forwarding tasks do, then one flush.
void BM_Writer200kRows(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto store = std::make_unique<Store>(true);
    store->database.writer =
        TraceWriter::start(store->database.get_pool, {}, store->blocking.get_executor());
    state.ResumeTiming();
    fill(*store, 1);
    block_on(store->callers.get_executor(), debug_trace_flush(store->database));
    state.PauseTiming();
    store.reset();
    state.ResumeTiming();
  }
  state.counters["rows_per_s"] = benchmark::Counter(static_cast<double>(kRows) * state.iterations(),
                                                    benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Writer200kRows)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// The floor: the same rows, built the same way, in one transaction of one loop.
void BM_BareLoop200kRows(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto store = std::make_unique<Store>(true);
    state.ResumeTiming();
    std::vector<DebugTrace> rows;
    rows.reserve(kRows);
    for (std::size_t i = 0; i < kRows; ++i) {
      const std::string job = "job-" + std::to_string(i % kJobs);
      rows.push_back(debug_trace_new("/in/" + job + ".mp4", job, "video", line_event(i)).value());
    }
    block_on(store->callers.get_executor(), store->pool->run<void>([&rows](Connection& c) {
      return sql::debug_traces_upsert_in_transaction(c, rows);
    })).value();
    state.PauseTiming();
    store.reset();
    state.ResumeTiming();
  }
  state.counters["rows_per_s"] = benchmark::Counter(static_cast<double>(kRows) * state.iterations(),
                                                    benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BareLoop200kRows)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// The process's bytes written to disk so far (pages dirtied, as /proc/PID/io counts them).
double written_bytes() {
  std::ifstream io("/proc/self/io");
  std::string key;
  double value = 0;
  while (io >> key >> value) {
    if (key == "write_bytes:") return value;
  }
  return 0;
}

constexpr std::size_t kPacedTraces = 1'500;

// kPacedTraces traces of four jobs at a time, each handed over alone about every 1.4 ms (the
// rate at which the program's jobs made them on 10,000 small images), into a fresh database
// opened as the application opens it; the bytes written per trace, the final flush included.
double paced_bytes_per_trace(std::chrono::milliseconds linger, bool with_writer) {
  Store store(true);
  if (with_writer) {
    TraceWriterOptions options;
    options.linger = linger;
    store.database.writer = TraceWriter::start(store.database.get_pool, {},
                                               store.blocking.get_executor(), std::move(options));
  }
  const double before = written_bytes();
  for (std::size_t i = 0; i < kPacedTraces; ++i) {
    const std::string job = "file_" + std::to_string(i / 37 * 4 + i % 4);
    std::vector<Result<DebugTrace>> one;
    one.push_back(debug_trace_new("/in/" + job + ".png", job, "image", line_event(i)));
    block_on(store.callers.get_executor(), debug_trace_insert(store.database, one));
    std::this_thread::sleep_for(std::chrono::microseconds(1'400));
  }
  block_on(store.callers.get_executor(), debug_trace_flush(store.database));
  block_on(store.callers.get_executor(), store.pool->run<void>([](Connection& c) {
    return c.execute_batch("PRAGMA wal_checkpoint(PASSIVE);");
  })).value();
  return (written_bytes() - before) / kPacedTraces;
}

double median_of(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Three alternated rounds; the medians and their ratio.
void BM_PacedTracesBytesWritten(benchmark::State& state) {
  std::vector<double> alone;
  std::vector<double> lingering;
  for (auto _ : state) {
    for (int round = 0; round < 3; ++round) {
      alone.push_back(paced_bytes_per_trace({}, false));
      lingering.push_back(paced_bytes_per_trace(kTraceWriterLinger, true));
    }
  }
  state.counters["alone_bytes_per_trace"] = median_of(alone);
  state.counters["lingering_bytes_per_trace"] = median_of(lingering);
  state.counters["ratio"] = median_of(lingering) / median_of(alone);
}
BENCHMARK(BM_PacedTracesBytesWritten)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// One table of 200,000 rows for the refresh benchmarks, filled on first use; destroyed at exit,
// so that its database (over 100 MB) leaves the temporary folder with the benchmark.
Store& filled_store() {
  static Store store;
  static const bool filled = (fill(store, 50), true);
  (void)filled;
  return store;
}

// The window holds all but the last ten traces of the job and asks for what came after.
void cursor_refresh(benchmark::State& state, std::string_view statement) {
  Store& store = filled_store();
  auto all = block_on(store.callers.get_executor(),
                      debug_traces_get_for_job(store.database, "job-7", std::nullopt, std::nullopt,
                                               std::nullopt, std::nullopt))
                 .value();
  const DebugTrace cursor = all.at(all.size() - 11);
  const sql::DebugTracesForJobQuery query{"job-7", std::nullopt, std::nullopt, cursor.timestamp,
                                          cursor.id};
  std::size_t got = 0;
  for (auto _ : state) {
    auto fresh = block_on(store.callers.get_executor(),
                          store.pool->run<std::vector<DebugTrace>>([&](Connection& c) {
                            return sql::debug_traces_select_for_job(c, query, statement);
                          }));
    got = fresh.value().size();
    benchmark::DoNotOptimize(got);
  }
  state.counters["job_rows"] = static_cast<double>(all.size());
  state.counters["returned"] = static_cast<double>(got);
}

void BM_CursorRefresh(benchmark::State& state) {
  cursor_refresh(state, sql::kDebugTracesForJobByJobIndex);
}
BENCHMARK(BM_CursorRefresh)->UseRealTime()->Unit(benchmark::kMillisecond);

// The statement as first written, for comparison.
void BM_CursorRefreshTracesOuterLoop(benchmark::State& state) {
  cursor_refresh(state, sql::kDebugTracesForJob);
}
BENCHMARK(BM_CursorRefreshTracesOuterLoop)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tw::features::ext::engine

BENCHMARK_MAIN();
