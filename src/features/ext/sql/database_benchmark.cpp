// The cost of the extensions database's start-up check: "PRAGMA integrity_check;" (what every
// start runs) and "PRAGMA quick_check;" for comparison on a file holding 200,000 debug traces,
// and the whole `init_with_key` (connect, check, migrations) on that file, against one key
// derivation; and a new pooled connection on that file against one on a plain SQLite copy of it.
#include <benchmark/benchmark.h>

#include <boost/asio/thread_pool.hpp>

#include "features/ext/sql/database.h"
#include "features/ext/sql/debug_traces_table.h"
#include "lib/runtime/block_on.h"
#include "platform/credentials/memory_credential_store.h"
#include "service/sql/file_key.h"
#include "service/sql/test_support.h"

#include <fmt/format.h>

namespace tw::features::ext::sql {
namespace {

namespace asio = boost::asio;
using runtime::block_on;
using service::sql::Connection;
using service::sql::Query;

constexpr std::size_t kRows = 200'000;

struct Filled {
  Filled() {
    auto opened = block_on(callers.get_executor(), init_with_key(db, key()));
    if (!opened) throw std::runtime_error(opened.error().full_text());
    auto pool = ext_sql_get_pool(db).value();
    std::vector<DebugTrace> batch;
    for (std::size_t i = 0; i < kRows; ++i) {
      batch.push_back(DebugTrace{
          fmt::format("debug_trace_{:08d}", i),
          fmt::format("2026-03-05 14:07:{:02d}.{:03d}", (i / 1000) % 60, i % 1000),
          fmt::format("job_{:04d}", i % 500), "/home/u/Videos/holiday clip.mp4",
          std::string("ffmpeg-video"),
          fmt::format(R"({{"type":"ExtensionStageProcessStdoutLine","stage":{{"id":"encode",)"
                      R"("stageIndex":0,"totalStages":2,"extensionName":"video"}},"line":)"
                      R"("frame={} fps=60 q=28.0 size=1024kB time=00:00:10.00 speed=2.0x"}})",
                      i)});
      if (batch.size() == 10'000) {
        block_on(callers.get_executor(), pool->run<void>([&batch](Connection& c) {
          return debug_traces_upsert_in_transaction(c, batch);
        })).value();
        batch.clear();
      }
    }
    block_on(callers.get_executor(), close_pool(db)).value();
  }
  std::string key() {
    return *block_on(callers.get_executor(), service::sql::database_encryption_key(holder));
  }

  service::sql::testing::TempDir dir{"ext-db-bench"};
  asio::thread_pool callers{1};
  asio::thread_pool blocking{4};
  service::sql::DatabaseEncryptionKey holder{
      std::make_shared<platform::credentials::MemoryCredentialStore>()};
  Database db{"ext", (dir.path() / "ext.db").string(), extensions_database_migrations(), holder,
              false, blocking.get_executor()};
};

Filled& filled() {
  static Filled f;
  return f;
}

void check(benchmark::State& state, const char* pragma) {
  auto& f = filled();
  service::sql::ConnectOptions o;
  o.path = f.db.path();
  o.key = f.key();
  o.log_statements = false;
  auto c = Connection::open(o).value();
  for (auto _ : state) {
    auto row = c->fetch_one(Query(pragma)).value();
    benchmark::DoNotOptimize(row);
  }
  state.counters["rows"] = kRows;
}

void BM_IntegrityCheck(benchmark::State& state) {
  check(state, "PRAGMA integrity_check;");
}
void BM_QuickCheck(benchmark::State& state) {
  check(state, "PRAGMA quick_check;");
}
void BM_InitWithKey(benchmark::State& state) {
  auto& f = filled();
  for (auto _ : state) {
    block_on(f.callers.get_executor(), init_with_key(f.db, f.key())).value();
    state.PauseTiming();
    block_on(f.callers.get_executor(), close_pool(f.db)).value();
    state.ResumeTiming();
  }
}

// A new pooled connection, against the same on a plain SQLite file of the same rows: every
// statement retires its connection (lifetime zero), so each one opens, keys, runs the pragma
// batch and reads the schema before its "SELECT 1".
DatabaseSettings retiring() {
  DatabaseSettings s;
  s.pool.max_lifetime = std::chrono::milliseconds(0);
  return s;
}

double plain_connection_ms = 0;

void BM_NewPlainConnection(benchmark::State& state) {
  auto& f = filled();
  const std::string plain = (f.dir.path() / "plain.db").string();
  if (!std::filesystem::exists(plain)) {
    service::sql::ConnectOptions o;
    o.path = f.db.path();
    o.create_if_missing = true;  // ATTACH creates the copy only when the connection may create
    o.key = f.key();
    o.log_statements = false;
    auto c = Connection::open(o).value();
    auto exported = c->execute_batch(
        fmt::format("ATTACH DATABASE '{}' AS plaintext KEY ''; "
                    "SELECT sqlcipher_export('plaintext'); DETACH DATABASE plaintext",
                    plain));
    if (!exported) throw std::runtime_error(exported.error().full_text());
  }
  service::sql::ConnectOptions o;
  o.path = plain;
  o.synchronous = kDatabaseSynchronous;
  o.log_statements = false;
  auto pool = block_on(f.callers.get_executor(),
                       service::sql::Pool::connect(o, retiring().pool, f.blocking.get_executor()))
                  .value();
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state)
    block_on(f.callers.get_executor(), pool->fetch_one(Query("SELECT 1"))).value();
  plain_connection_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() /
      static_cast<double>(state.iterations());
  state.counters["file_mb"] = static_cast<double>(std::filesystem::file_size(plain)) / 1e6;
  block_on(f.callers.get_executor(), pool->close());
}

void BM_NewPooledConnection(benchmark::State& state) {
  auto& f = filled();
  Database db{"ext",    f.db.path(), extensions_database_migrations(),
              f.holder, false,       f.blocking.get_executor(),
              {},       retiring()};
  block_on(f.callers.get_executor(), init_with_key(db, f.key())).value();
  auto pool = ext_sql_get_pool(db).value();
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state)
    block_on(f.callers.get_executor(), pool->fetch_one(Query("SELECT 1"))).value();
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() /
      static_cast<double>(state.iterations());
  state.counters["derivations"] = static_cast<double>(db.file_key().derivations());
  state.counters["file_mb"] = static_cast<double>(std::filesystem::file_size(db.path())) / 1e6;
  if (plain_connection_ms > 0) state.counters["per_plain_connection"] = ms / plain_connection_ms;
  block_on(f.callers.get_executor(), close_pool(db)).value();
}

// One derivation of a file key, what every start pays once per database: the unit the start-up
// check's cost is read in.
void BM_KeyDerivation(benchmark::State& state) {
  const std::array<std::uint8_t, service::sql::kSqlcipherSaltSize> salt{};
  for (auto _ : state)
    benchmark::DoNotOptimize(service::sql::derive_sqlcipher_key("a key text", salt));
}

BENCHMARK(BM_KeyDerivation)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_IntegrityCheck)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_QuickCheck)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_InitWithKey)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_NewPlainConnection)->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(BM_NewPooledConnection)->Unit(benchmark::kMillisecond)->Iterations(200);

}  // namespace
}  // namespace tw::features::ext::sql

BENCHMARK_MAIN();
