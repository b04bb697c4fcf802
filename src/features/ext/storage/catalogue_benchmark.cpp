// What the catalogue's reads cost above the bare key-value reads they are built on, in one run:
// - the list of every record (as the media-file trigger asks at each use) over 10 records of
//   500 KB of module code each, against `kv_store_entries` of the same table;
// - the find of one variable's values (as the engine asks once per variable) over 1,000 rows,
//   against `kv_store_values` of the same table and against one `kv_store_get`.
// Each figure is the mean time of one call; the ratios are printed at the end.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>

#include "features/ext/storage/catalogue_test_support.h"

namespace {

using namespace tw::features::ext;
using Clock = std::chrono::steady_clock;

constexpr int kRecords = 10;
constexpr std::size_t kCodeBytes = 500 * 1024;
constexpr int kVariableRows = 1'000;

std::map<std::string, double>& mean_us() {
  static std::map<std::string, double> figures;
  return figures;
}

storage::testing::CatalogueFixture& fixture() {
  static auto* f = [] {
    auto* made = new storage::testing::CatalogueFixture();
    for (int i = 0; i < kRecords; ++i) {
      storage::Extension e{.name = "ext-" + std::to_string(i),
                           .description = "a record of the benchmark",
                           .code_js = "// " + std::string(kCodeBytes, 'x') + "\nexport default {};",
                           .variables = {{"level", jsbridge::ExternalVariable{}}}};
      auto r = made->run(storage::ext_store_upsert_extension(made->store, e));
      if (!r) throw std::runtime_error(r.error().full_text());
    }
    for (int i = 0; i < kVariableRows; ++i) {
      const std::string ext = "ext-" + std::to_string(i % 100);
      const std::string var = "var-" + std::to_string(i / 100);
      made->kv.put_sql(made->variables_table, ext + "-" + var,
                       tw::wire::write_json(storage_variables::VariableEntity{
                           ext, var, storage_variables::VariableEntityString{"value"}}));
    }
    return made;
  }();
  return *f;
}

template <class Call>
void timed(benchmark::State& state, const char* name, Call call) {
  auto& f = fixture();
  double total_us = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    auto r = f.run(call(f));
    total_us += std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    if (!r) {
      state.SkipWithError(r.error().full_text().c_str());
      return;
    }
    benchmark::DoNotOptimize(r);
  }
  mean_us()[name] = total_us / static_cast<double>(state.iterations());
  state.counters["mean_us"] = mean_us()[name];
}

void BM_ListExtensions(benchmark::State& state) {
  timed(state, "list", [](auto& f) { return storage::ext_store_list_extensions(f.store); });
}
void BM_BareEntries(benchmark::State& state) {
  timed(state, "entries",
        [](auto& f) { return tw::service::kv_store::kv_store_entries(f.extensions_table); });
}
void BM_FindVariable(benchmark::State& state) {
  timed(state, "find", [](auto& f) {
    return storage_variables::ext_variables_find_by_extension_id(f.variables, "ext-42", "var-3");
  });
}
void BM_BareValues(benchmark::State& state) {
  timed(state, "values",
        [](auto& f) { return tw::service::kv_store::kv_store_values(f.variables_table); });
}
void BM_OneGet(benchmark::State& state) {
  timed(state, "get", [](auto& f) {
    return tw::service::kv_store::kv_store_get<storage_variables::VariableEntity>(f.variables_table,
                                                                                  "ext-42-var-3");
  });
}

BENCHMARK(BM_ListExtensions)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_BareEntries)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_FindVariable)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_BareValues)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_OneGet)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  auto& m = mean_us();
  if (m.contains("list") && m.contains("entries")) {
    std::printf("list / bare entries: %.2f\n", m["list"] / m["entries"]);
  }
  if (m.contains("find") && m.contains("values")) {
    std::printf("find / bare values: %.2f\n", m["find"] / m["values"]);
  }
  if (m.contains("find") && m.contains("get")) {
    std::printf("find / one get: %.1f\n", m["find"] / m["get"]);
  }
  return 0;
}
