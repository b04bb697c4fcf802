// The store's overhead against a bare SQLCipher connection: 8 concurrent tasks share 5,000 mixed
// gets and sets over 1,000 keys, once through a KvTable (coroutines, pool, blocking hops, JSON)
// and once on one bare connection guarded by a mutex with prepared statements. Also the cost of
// opening a connection, which is mostly the key derivation.
#include "platform/credentials/memory_credential_store.h"
#include "service/kv_store/kv_table.h"
#include "service/sql/test_support.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <future>
#include <mutex>
#include <random>
#include <thread>

namespace {

namespace asio = boost::asio;
using namespace tw::service;
using Clock = std::chrono::steady_clock;

// With 5,000 operations, each of the 8 tasks gets 625, so no task runs longer than another by
// count.
constexpr int kTasks = 8;
constexpr int kOperations = 5'000;
constexpr int kKeys = 1'000;
// Both benchmarks of gets and sets encrypt with this same key, so the cipher's cost falls on both
// sides of the comparison.
const std::string kKey(64, 'B');

struct Op {
  bool write;
  int key;
};

// The fixed seed gives both benchmarks the same operations in the same order, and every call
// returns an equal plan. Changing the seed for one of them would make their figures incomparable.
std::vector<std::vector<Op>> plan() {
  std::mt19937 rng(7);
  std::vector<std::vector<Op>> per_task(kTasks);
  for (int i = 0; i < kOperations; ++i) {
    // Operations are dealt round-robin: 0, 8 and 16 go to task 0, 1 and 9 to task 1. Braced
    // initialisation evaluates left to right, so the draw for the kind comes before the draw for
    // the key on any compiler.
    per_task[i % kTasks].push_back(Op{rng() % 2 == 0, static_cast<int>(rng() % kKeys)});
  }
  return per_task;
}

std::string key_name(int k) {
  return "key_" + std::to_string(k);
}

// Figures over every iteration of the run, not just the last one.
struct Figures {
  std::vector<double> latencies_us;
  double seconds = 0;
  int runs = 0;

  // The caller computes `run_seconds` before this body starts, so the copying here stays out of
  // the reported throughput.
  void add(std::vector<std::vector<double>>& per_task, double run_seconds) {
    for (auto& l : per_task)
      latencies_us.insert(latencies_us.end(), l.begin(), l.end());
    seconds += run_seconds;
    ++runs;
  }
  void report(benchmark::State& state) {
    std::sort(latencies_us.begin(), latencies_us.end());
    state.counters["ops_per_s"] = runs * kOperations / seconds;
    // For one run of 5,000 latencies the index is 5,000 * 99 / 100 = 4,950. It stays below the
    // size as long as at least one latency was recorded, and it needs the sort above.
    state.counters["p99_us"] = latencies_us[latencies_us.size() * 99 / 100];
  }
};

// The table and operations are taken by value, so the coroutine owns them while suspended.
// `latencies` is borrowed and must outlive the task. The first failed operation ends the task with
// its error.
asio::awaitable<tw::Result<void>> run_task(kv_store::KvTable table, std::vector<Op> ops,
                                           std::vector<double>* latencies) {
  for (const auto& op : ops) {
    const auto start = Clock::now();
    if (op.write) {
      TW_CO_RETURN_IF_ERROR(co_await kv_store::kv_store_set<std::uint64_t>(
          table, key_name(op.key), static_cast<std::uint64_t>(op.key)));
    } else {
      TW_CO_RETURN_IF_ERROR(
          co_await kv_store::kv_store_get<std::uint64_t>(table, key_name(op.key)));
    }
    latencies->push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  co_return tw::Result<void>();
}

void BM_KvTable(benchmark::State& state) {
  sql::testing::TempDir dir("kvbench");
  // Caller workers and blocking threads: the run time's two pools.
  asio::thread_pool callers(static_cast<std::size_t>(state.range(0)));
  // Declared before `db`, which holds its executor, so the pool is destroyed after the database.
  asio::thread_pool blocking(static_cast<std::size_t>(state.range(1)));
  auto store = std::make_shared<tw::platform::credentials::MemoryCredentialStore>();
  store->put("database-encryption-key", kKey);
  kv_store::KvDatabase db((dir.path() / "kv.db").string(), sql::DatabaseEncryptionKey(store), false,
                          blocking.get_executor());
  auto table = *kv_store::kv_store_table_new(db, "bench");
  tw::runtime::block_on(callers, kv_store::kv_store_create_table(table)).value();
  // Seeding every key outside the timed loop means that timed gets find a row and timed sets take
  // the update path.
  for (int k = 0; k < kKeys; ++k) {
    tw::runtime::block_on(callers, kv_store::kv_store_set<std::uint64_t>(table, key_name(k), 0))
        .value();
  }
  const auto ops = plan();
  Figures figures;
  for (auto _ : state) {
    // The outer vector gets its full size here, so the pointers handed to the tasks stay valid,
    // and each task appends to its own element without a lock.
    std::vector<std::vector<double>> latencies(kTasks);
    const auto start = Clock::now();
    std::vector<std::future<tw::Result<void>>> tasks;
    for (int t = 0; t < kTasks; ++t) {
      tasks.push_back(sql::testing::start_on(callers, run_task(table, ops[t], &latencies[t])));
    }
    // Every future must be waited for before the latencies are read, since the tasks write them
    // from other threads.
    for (auto& t : tasks)
      t.get().value();
    figures.add(latencies, std::chrono::duration<double>(Clock::now() - start).count());
  }
  figures.report(state);
}
// The first argument becomes `state.range(0)`, the second `state.range(1)`. Real time is used
// because the work happens on pool threads, which the benchmark thread's CPU time would not show.
BENCHMARK(BM_KvTable)
    ->ArgNames({"callers", "blocking"})
    ->Args({2, 2})
    ->Args({4, 4})
    ->Args({8, 8})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_BareConnection(benchmark::State& state) {
  sql::testing::TempDir dir("kvbench");
  const std::string path = (dir.path() / "bare.db").string();
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  // The key has to be set before any statement touches the database file.
  sqlite3_key_v2(db, "main", kKey.data(), static_cast<int>(kKey.size()));
  // The negative cache size counts KiB, so -8192 is 8 MiB, the same amount as the 8,388,608 bytes
  // of memory mapping.
  sqlite3_exec(
      db,
      "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; PRAGMA temp_store = MEMORY; "
      "PRAGMA cache_size = -8192; PRAGMA mmap_size = 8388608; "
      "CREATE TABLE bench (key TEXT PRIMARY KEY NOT NULL, value TEXT NOT NULL);",
      nullptr, nullptr, nullptr);
  sqlite3_stmt* get = nullptr;
  sqlite3_stmt* set = nullptr;
  // Both statements are prepared after the table exists, since preparing resolves its name and
  // columns.
  sqlite3_prepare_v2(db, "SELECT value FROM bench WHERE key = ?", -1, &get, nullptr);
  sqlite3_prepare_v2(db,
                     "INSERT INTO bench (key, value) VALUES (?, ?) ON CONFLICT(key) DO UPDATE SET "
                     "value = excluded.value",
                     -1, &set, nullptr);
  std::mutex mutex;
  const auto run = [&](const Op& op) {
    // The lock covers bind, step and reset together: the two statements are shared, and another
    // thread could otherwise replace the bound values before the step.
    std::lock_guard lock(mutex);
    const auto key = key_name(op.key);
    if (op.write) {
      const auto value = std::to_string(op.key);
      // Bindings outlive a reset, while `key` and `value` die with this call, so SQLite is told to
      // make its own copies.
      sqlite3_bind_text(set, 1, key.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(set, 2, value.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_step(set);
      sqlite3_reset(set);
    } else {
      sqlite3_bind_text(get, 1, key.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_step(get);
      // One step leaves the SELECT on its row; the reset ends the read and readies the statement
      // for the next key.
      sqlite3_reset(get);
    }
  };
  for (int k = 0; k < kKeys; ++k)
    run(Op{true, k});
  const auto ops = plan();
  Figures figures;
  for (auto _ : state) {
    std::vector<std::vector<double>> latencies(kTasks);
    const auto start = Clock::now();
    std::vector<std::thread> threads;
    for (int t = 0; t < kTasks; ++t) {
      // `t` is captured by value because the loop goes on changing it. The rest is borrowed from
      // this iteration and stays alive until the joins.
      threads.emplace_back([&, t] {
        for (const auto& op : ops[t]) {
          // The clock starts before the mutex is taken, so waiting for other threads counts as
          // latency.
          const auto s = Clock::now();
          run(op);
          latencies[t].push_back(
              std::chrono::duration<double, std::micro>(Clock::now() - s).count());
        }
      });
    }
    for (auto& th : threads)
      th.join();
    figures.add(latencies, std::chrono::duration<double>(Clock::now() - start).count());
  }
  figures.report(state);
  // Statements are finalized first, because `sqlite3_close` refuses to close a connection that
  // still has some.
  sqlite3_finalize(get);
  sqlite3_finalize(set);
  sqlite3_close(db);
}
BENCHMARK(BM_BareConnection)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ConnectionOpen(benchmark::State& state) {
  sql::testing::TempDir dir("kvbench");
  sql::ConnectOptions options;
  options.path = (dir.path() / "open.db").string();
  options.create_if_missing = true;
  options.key = kKey;
  // Creating a table first gives the timed opens an existing database to open instead of a new
  // one.
  sql::Connection::open(options).value()->execute(sql::Query("CREATE TABLE t (v)")).value();
  for (auto _ : state)
    benchmark::DoNotOptimize(sql::Connection::open(options).value());
}
BENCHMARK(BM_ConnectionOpen)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
