// What one full read of the stored manifest costs, with every section filled as in a published
// document: the uncached read (one row query and one parse of the whole text, as kv_store_get
// does it) and its two halves, against the reads through the store, which query the row and
// parse only a text they have not parsed before: the whole record (a copy of the kept one) and
// one section.

#include <benchmark/benchmark.h>

#include <boost/asio/thread_pool.hpp>

#include "features/remote_config_manifest/manifest_store.h"
#include "features/remote_config_manifest/test_manifest.h"
#include "lib/runtime/block_on.h"
#include "platform/credentials/memory_credential_store.h"
#include "service/sql/test_support.h"

namespace {

namespace asio = boost::asio;
namespace rcm = tw::features::remote_config_manifest;
namespace kv = tw::service::kv_store;

template <class T>
T await(asio::thread_pool& pool, asio::awaitable<T> task) {
  return tw::runtime::block_on(pool.get_executor(), std::move(task));
}

struct Fixture {
  Fixture() {
    auto manifest = rcm::remote_config_manifest_from_json5(rcm::testing::realistic_manifest_text());
    if (!manifest) throw std::runtime_error(manifest.error().full_text());
    record = std::move(*manifest);
    stored = tw::wire::write_json(record);
    if (!await(pool, kv::kv_store_create_table(store.table())) ||
        !await(pool, kv::kv_store_set_text(store.table(), rcm::kManifestKey, stored)))
      throw std::runtime_error("storing the manifest failed");
  }
  tw::service::sql::testing::TempDir dir{"manifest-bench"};
  asio::thread_pool pool{1};
  asio::thread_pool blocking{2};
  asio::thread_pool notices{1};
  kv::KvDatabase db{(dir.path() / "kv.db").string(),
                    tw::service::sql::DatabaseEncryptionKey(
                        std::make_shared<tw::platform::credentials::MemoryCredentialStore>()),
                    false, blocking.get_executor()};
  rcm::storage::Storage store = *rcm::storage::remote_config_manifest_store_new(
      db, "remote_config_manifest", tw::zodovud::config_change::Mediator(notices.get_executor()),
      nullptr);
  rcm::RemoteConfigManifest record;
  std::string stored;
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_UncachedFullRead(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    auto m = await(f.pool,
                   kv::kv_store_get<rcm::RemoteConfigManifest>(f.store.table(), rcm::kManifestKey));
    if (!m || !*m) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(m);
  }
  state.counters["stored_bytes"] = static_cast<double>(f.stored.size());
}
BENCHMARK(BM_UncachedFullRead)->Unit(benchmark::kMicrosecond);

void BM_StoreFullRead(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    auto m = await(f.pool, rcm::remote_config_manifest_get(f.store));
    if (!m) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(m);
  }
}
BENCHMARK(BM_StoreFullRead)->Unit(benchmark::kMicrosecond);

void BM_StoreMappingRead(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    auto m = await(f.pool, rcm::remote_config_manifest_get_media_types_mapping(f.store));
    if (!m) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(m);
  }
}
BENCHMARK(BM_StoreMappingRead)->Unit(benchmark::kMicrosecond);

void BM_RowQueryOnly(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    auto text = await(f.pool, kv::kv_store_get_text(f.store.table(), rcm::kManifestKey));
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_RowQueryOnly)->Unit(benchmark::kMicrosecond);

void BM_ParseOnly(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    auto m = tw::wire::read_json<rcm::RemoteConfigManifest>(f.stored);
    benchmark::DoNotOptimize(m);
  }
}
BENCHMARK(BM_ParseOnly)->Unit(benchmark::kMicrosecond);

void BM_CopyOfParsedRecord(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    rcm::RemoteConfigManifest copy = f.record;
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_CopyOfParsedRecord)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
