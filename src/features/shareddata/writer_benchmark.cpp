// What a sync costs against what it cannot avoid, over a real saved-presets store and manifest:
// - an unchanged sync (the document equals the bytes held in memory) against its three input
//   reads alone;
// - a sync of 1,000 saved presets that changes the file against the same reads plus
//   fs_write_file_atomically of the same bytes.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <tuple>

#include "features/mediapresets/store_test_support.h"
#include "features/remote_config_manifest/manifest_store.h"
#include "features/shareddata/writer.h"
#include "zodovud/path/fs.h"

namespace {

namespace mp = tw::features::mediapresets;
namespace rcm = tw::features::remote_config_manifest;
namespace sd = tw::features::shareddata;
using Options = std::vector<sd::ReusablePresetOption>;

// One application with a stored manifest and a given number of saved presets. The writer comes
// first because the store takes it, and both stores are registered because
// shared_data_sync_presets looks them up in the application.
struct Fixture {
  explicit Fixture(int presets) {
    writer = std::make_shared<sd::Writer>(*sd::shared_data_writer_new(*f.app));
    auto m = rcm::remote_config_manifest_from_json5(rcm::testing::manifest_text(
        {{"predefined_presets", mp::testing::kPredefinedV1},
         {"presets_options",
          R"({video: {sections: [{id: "quality", options: [{id: "low", type: "singleSelect"},
              {id: "high", type: "singleSelect"}]}]}, image: {sections: []},
              gif: {sections: []}, pdf: {sections: []}})"}}));
    mp::testing::StoreFixture::check(f.run(tw::service::kv_store::kv_store_set_text(
        f.manifest.table(), rcm::kManifestKey, tw::wire::write_json(*m))));
    std::vector<mp::StoredReusableMediaPresetsItem> items;
    for (int i = 0; i < presets; ++i) {
      // Starting at 1000000000 gives every id the same length: 1,000 presets run from
      // preset_1000000000 to preset_1000000999.
      items.push_back({"preset_" + std::to_string(1000000000 + i), "Preset " + std::to_string(i),
                       std::nullopt, static_cast<std::uint32_t>(i)});
    }
    // The list is written through bare rows because the store that would own it is built only
    // afterwards.
    mp::testing::StoreFixture::check(f.run(mp::media_presets_set_items(rows(), items)));
    auto store = std::make_shared<mp::Storage>(
        rows(), tw::features::predefinedpresets::storage::Storage(f.manifest), writer);
    f.app->manage(store);
    f.app->manage(std::make_shared<rcm::storage::Storage>(f.manifest));
  }
  mp::PresetRows rows() const { return mp::PresetRows(f.table, mp::testing::kDefaultPattern); }

  // The three reads a sync makes, as it makes them.
  boost::asio::awaitable<std::tuple<tw::Result<Options>, tw::Result<nlohmann::json>,
                                    tw::Result<rcm::MediaTypesMapping>>>
  reads() {
    // Goes to the rows and the manifest directly, without the application lookup, and hands back
    // the results so that a benchmark can change a title before building the document.
    mp::PresetRows list = rows();
    auto items = co_await mp::media_presets_get_items(std::move(list));
    tw::Result<Options> options = Options{};
    for (auto& item : *items)
      options->push_back({std::move(item.id), std::move(item.display_name)});
    rcm::storage::Storage for_options = f.manifest;
    auto presets_options =
        co_await rcm::remote_config_manifest_get_presets_options(std::move(for_options));
    rcm::storage::Storage for_mapping = f.manifest;
    auto mapping =
        co_await rcm::remote_config_manifest_get_media_types_mapping(std::move(for_mapping));
    co_return std::make_tuple(std::move(options), std::move(presets_options), std::move(mapping));
  }

  mp::testing::StoreFixture f;
  std::shared_ptr<sd::Writer> writer;
};

// The baseline for BM_UnchangedSync, run with the same 10 presets. The fixture is built outside
// the timed loop.
void BM_InputReads(benchmark::State& state) {
  Fixture x(static_cast<int>(state.range(0)));
  for (auto _ : state)
    benchmark::DoNotOptimize(x.f.run(x.reads()));
}
BENCHMARK(BM_InputReads)->Arg(10)->Unit(benchmark::kMicrosecond);

void BM_UnchangedSync(benchmark::State& state) {
  Fixture x(static_cast<int>(state.range(0)));
  // This untimed sync writes the file and fills last_document. The timed ones repeat the three
  // reads and the building of the document, then stop at the comparison in memory without touching
  // the file.
  x.f.run(x.writer->shared_data_sync_presets());
  for (auto _ : state)
    x.f.run(x.writer->shared_data_sync_presets());
}
BENCHMARK(BM_UnchangedSync)->Arg(10)->Unit(benchmark::kMicrosecond);

void BM_InputReadsAndAtomicWrite(benchmark::State& state) {
  Fixture x(static_cast<int>(state.range(0)));
  // The sync creates the folder once; the bare write does not.
  std::filesystem::create_directories(std::filesystem::path(x.writer->shared().path).parent_path());
  // Alternates the first title: turn 1 gives "a", turn 2 "b", turn 3 "a". Each document therefore
  // differs from the one before it, in the same pattern as in BM_ChangingSync, so both benchmarks
  // write equal bytes.
  int turn = 0;
  for (auto _ : state) {
    auto [options, presets_options, mapping] = x.f.run(x.reads());
    (*options)[0].title = (++turn % 2) ? "a" : "b";
    auto bytes = sd::shared_data_document_bytes(options, presets_options, mapping);
    if (!tw::zodovud::path::fs_write_file_atomically(x.writer->shared().path, *bytes))
      state.SkipWithError("write");
  }
}
BENCHMARK(BM_InputReadsAndAtomicWrite)->Arg(1000)->Unit(benchmark::kMicrosecond);

// Calls sync_presets rather than shared_data_sync_presets, which would read the stored title again
// and lose the change. Since consecutive documents differ, every turn fails both comparisons and
// pays for reading the old file as well as for replacing it. The folder is created by the first
// sync, inside the timed loop.
void BM_ChangingSync(benchmark::State& state) {
  Fixture x(static_cast<int>(state.range(0)));
  int turn = 0;
  for (auto _ : state) {
    auto [options, presets_options, mapping] = x.f.run(x.reads());
    (*options)[0].title = (++turn % 2) ? "a" : "b";
    x.f.run(
        x.writer->sync_presets(std::move(options), std::move(presets_options), std::move(mapping)));
  }
}
BENCHMARK(BM_ChangingSync)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
