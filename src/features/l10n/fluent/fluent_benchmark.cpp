// What a formatted text costs: localiser_format_with_args of a message with two placeables and a
// select, against fmt::format of the finished English text with the same values; and compiling a
// generated document of 2,000 messages (about 1 MiB), against reading it and splitting its lines.

#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <sstream>
#include <string>
#include <vector>

#include "features/l10n/localiser.h"
#include "features/l10n/steps.h"

namespace {

namespace l10n = tw::features::l10n;

constexpr char kMessage[] =
    "files = { $count } { $count ->\n"
    "    [one] file\n"
    "   *[other] files\n"
    "} in { $folder }\n";

void BM_LocaliserFormatWithArgs(benchmark::State& state) {
  l10n::Localiser localiser;
  auto bundle = l10n::compile_fluent_bundle("en", "en", kMessage);
  l10n::l10n_set_bundle_slot(localiser.runtime()->fallback_bundle, *bundle);
  const l10n::FluentArgs args{{"count", 12.0}, {"folder", std::string("Documents")}};
  for (auto _ : state)
    benchmark::DoNotOptimize(l10n::localiser_format_with_args(localiser, "files", args));
}
BENCHMARK(BM_LocaliserFormatWithArgs);

void BM_FmtFormatBaseline(benchmark::State& state) {
  const double count = 12;
  const std::string folder = "Documents";
  for (auto _ : state)
    benchmark::DoNotOptimize(fmt::format("\u2068{}\u2069 \u2068{}\u2069 in \u2068{}\u2069", count,
                                         count == 1 ? "file" : "files", folder));
}
BENCHMARK(BM_FmtFormatBaseline);

std::string generated_document() {
  std::string doc;
  for (int i = 0; doc.size() < (1u << 20) || i < 2000; ++i) {
    if (i >= 2000) break;
    doc += "message-" + std::to_string(i) + " = Some text of message " + std::to_string(i) +
           " with { $count } and { -term } placed in it\n" +
           "    .title = " + std::string(300, 'x') + "\n" +
           "    continued on the next line { $count ->\n" + "        [one] one " +
           std::string(100, 'y') + "\n" + "       *[other] many " + std::string(100, 'z') +
           "\n    }\n";
  }
  return "-term = Term\n" + doc;
}

void BM_CompileDocument(benchmark::State& state) {
  const std::string doc = generated_document();
  for (auto _ : state)
    benchmark::DoNotOptimize(l10n::compile_fluent_bundle("en", "en", doc));
  state.counters["bytes"] = static_cast<double>(doc.size());
}
BENCHMARK(BM_CompileDocument)->Unit(benchmark::kMillisecond);

void BM_SplitLinesBaseline(benchmark::State& state) {
  const std::string doc = generated_document();
  for (auto _ : state) {
    std::istringstream in(doc);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line))
      lines.push_back(line);
    benchmark::DoNotOptimize(lines);
  }
}
BENCHMARK(BM_SplitLinesBaseline)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
