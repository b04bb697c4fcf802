// What a started file pays for its saved presets: one call of
// media_presets_get_selected_presets_and_settings with 100 saved presets and a manifest filled as
// a published one is, against one bare kv_store_get of one row. The call reads 13 rows: the
// selected id, the list six times (once per item lookup), the manifest, the presets row and the
// four settings rows.

#include <benchmark/benchmark.h>

#include <boost/asio/thread_pool.hpp>

#include "features/mediapresets/file_settings.h"
#include "features/remote_config_manifest/manifest.h"
#include "features/remote_config_manifest/storage.h"
#include "features/remote_config_manifest/test_manifest.h"
#include "lib/runtime/block_on.h"
#include "platform/credentials/memory_credential_store.h"
#include "service/sql/test_support.h"

namespace {

namespace asio = boost::asio;
namespace mp = tw::features::mediapresets;
namespace rcm = tw::features::remote_config_manifest;
namespace kv = tw::service::kv_store;
using tw::features::common::MediaType;

template <class T>
T await(asio::thread_pool& pool, asio::awaitable<T> task) {
  return tw::runtime::block_on(pool.get_executor(), std::move(task));
}

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(what);
}

struct Fixture {
  Fixture() {
    auto manifest = rcm::remote_config_manifest_from_json5(rcm::testing::realistic_manifest_text());
    check(manifest.has_value(), "manifest");
    check(await(pool, kv::kv_store_create_table(manifest_store.table())).has_value(), "table");
    check(await(pool, kv::kv_store_set_text(manifest_store.table(), rcm::kManifestKey,
                                            tw::wire::write_json(*manifest)))
              .has_value(),
          "manifest row");
    check(await(pool, kv::kv_store_create_table(store.table())).has_value(), "table");
    std::vector<mp::StoredReusableMediaPresetsItem> items;
    for (int i = 0; i < 100; ++i) {
      items.push_back({"preset_" + std::to_string(1000000000 + i), "Preset " + std::to_string(i),
                       std::nullopt, static_cast<std::uint32_t>(i)});
    }
    const std::string selected = items[57].id;
    check(await(pool, mp::media_presets_set_items(store, items)).has_value(), "items");
    check(await(pool, mp::media_presets_set_selected_reusable_id(store, selected)).has_value(),
          "selected");
    for (const auto& item : items) {
      check(await(pool, mp::media_presets_init_item_settings(store, item.id)).has_value(),
            "settings");
      check(await(pool, mp::media_presets_init_item_presets(store, item.id)).has_value(),
            "presets");
    }
  }
  tw::service::sql::testing::TempDir dir{"presets-bench"};
  asio::thread_pool pool{1};
  asio::thread_pool blocking{2};
  asio::thread_pool notices{1};
  kv::KvDatabase db{(dir.path() / "kv.db").string(),
                    tw::service::sql::DatabaseEncryptionKey(
                        std::make_shared<tw::platform::credentials::MemoryCredentialStore>()),
                    false, blocking.get_executor()};
  rcm::storage::Storage manifest_store = *rcm::storage::remote_config_manifest_store_new(
      db, "remote_config_manifest", tw::zodovud::config_change::Mediator(notices.get_executor()),
      nullptr);
  mp::Storage store{mp::PresetRows(*kv::kv_store_table_new(db, "media_presets"), "{input}"),
                    tw::features::predefinedpresets::storage::Storage(manifest_store)};
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_SelectedPresetsAndSettings(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    auto job = await(
        f.pool, mp::media_presets_get_selected_presets_and_settings(f.store, MediaType::video));
    if (!job) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(job);
  }
}
BENCHMARK(BM_SelectedPresetsAndSettings)->Unit(benchmark::kMicrosecond);

void BM_BareRowRead(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    auto id = await(
        f.pool, kv::kv_store_get<std::string>(f.store.table(), std::string(mp::kSelectedIdKey)));
    if (!id || !*id) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(id);
  }
}
BENCHMARK(BM_BareRowRead)->Unit(benchmark::kMicrosecond);

// The parts of one call: the list read (six per call) and the manifest's predefined presets.
void BM_ListRead(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    auto items = await(f.pool, mp::media_presets_get_items(f.store));
    if (!items) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(items);
  }
}
BENCHMARK(BM_ListRead)->Unit(benchmark::kMicrosecond);

void BM_PredefinedPresetsRead(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    auto presets = await(f.pool, tw::features::predefinedpresets::predefined_presets_get(
                                     f.store.predefined(), MediaType::video));
    if (!presets) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(presets);
  }
}
BENCHMARK(BM_PredefinedPresetsRead)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
