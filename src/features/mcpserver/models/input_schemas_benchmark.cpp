// What the tool list pays for its two input schemas: building and writing both, as a tools/list
// answer that builds them each time would, against writing copies built once.

#include <benchmark/benchmark.h>

#include "features/mcpserver/models/input_schemas.h"
#include "utils/wire/wire.h"

namespace {

namespace models = tw::features::mcpserver::models;

void BuildAndWriteBothSchemas(benchmark::State& state) {
  for (auto _ : state) {
    std::string out = tw::wire::write_json(models::mcp_list_files_input_schema());
    out += tw::wire::write_json(models::mcp_process_files_input_schema());
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BuildAndWriteBothSchemas)->Unit(benchmark::kMicrosecond);

void BuildBothSchemas(benchmark::State& state) {
  for (auto _ : state) {
    nlohmann::json list = models::mcp_list_files_input_schema();
    nlohmann::json process = models::mcp_process_files_input_schema();
    benchmark::DoNotOptimize(list);
    benchmark::DoNotOptimize(process);
  }
}
BENCHMARK(BuildBothSchemas)->Unit(benchmark::kMicrosecond);

void WriteBothSchemasBuiltOnce(benchmark::State& state) {
  const nlohmann::json list = models::mcp_list_files_input_schema();
  const nlohmann::json process = models::mcp_process_files_input_schema();
  for (auto _ : state) {
    std::string out = tw::wire::write_json(list);
    out += tw::wire::write_json(process);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(WriteBothSchemasBuiltOnce)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
