// Entry of every benchmark that runs scripts: the JavaScript engine starts before any thread of
// the benchmarks does, and shuts down after the last one.
#include "zodovud/js/engine.h"

#include <benchmark/benchmark.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (auto r = tw::zodovud::js::init_process(); !r) {
    std::fprintf(stderr, "%s\n", r.error().debug_text().c_str());
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  tw::zodovud::js::shutdown_process();
  return 0;
}
