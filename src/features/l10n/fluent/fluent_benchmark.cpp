// What a formatted text costs. Against @fluent/bundle in node, measured in the same run
// (tests/node/fluent_bench.mjs): localiser_format_with_args of messages with a plural select and
// NUMBER() in en, fr and pl (target: at most 0.5x the reference's time per message), and compiling
// the largest shipped document against the reference's parse of it (target: at most 2x). Then, as
// before, the format call against fmt::format of the finished English text, and compiling a
// generated document of 2,000 messages against reading it and splitting its lines.

#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "features/l10n/localiser.h"
#include "features/l10n/steps.h"
#include "support/node_tool.h"
#include "support/test_paths.h"

namespace {

namespace l10n = tw::features::l10n;

// The count is both printed and used as the selector, so one format call resolves three
// placeables. For the count of 12 used below, English falls to the default variant and the text
// reads "12 files in Documents".
constexpr char kMessage[] =
    "files = { $count } { $count ->\n"
    "    [one] file\n"
    "   *[other] files\n"
    "} in { $folder }\n";

// The messages both sides format: a plural select on NUMBER() with a NUMBER() in its variants.
constexpr char kPluralNumber[] =
    "files = { NUMBER($n, maximumFractionDigits: 1) ->\n"
    "    [one] { NUMBER($n, maximumFractionDigits: 1) } file in { $folder }\n"
    "    [few] { NUMBER($n, maximumFractionDigits: 1) } pliki w { $folder }\n"
    "    [many] { NUMBER($n, maximumFractionDigits: 1) } plików w { $folder }\n"
    "   *[other] { NUMBER($n, maximumFractionDigits: 1) } files in { $folder }\n"
    "}\n";
// One measured case. The reference returns its times as a plain list, so a case is matched to its
// time by its position in `kCompared`.
struct Compared {
  const char* locale;
  double n;
};
// Between them the cases reach each variant of `kPluralNumber` once: 1234.5 is `other` in English,
// 1 is `one` in French, 12342 is `few` in Polish because it ends in 2 but not in 12, and 25 is
// `many`.
constexpr Compared kCompared[] = {{"en", 1234.5}, {"fr", 1.0}, {"pl", 12342.0}, {"pl", 25.0}};
constexpr int kRounds = 7;
constexpr int kCalls = 20000;

// Binary mode keeps line ends as they are stored, so the byte count printed later is that of the
// file. A path that cannot be opened gives an empty string.
std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The largest FTL document the program ships.
std::string largest_shipped_document() {
  std::string largest;
  for (const char* dir : {"resources/translations/rust", "resources/translations/react"})
    for (const auto& entry : std::filesystem::directory_iterator(tw::testing::source_path(dir)))
      if (entry.path().extension() == ".ftl") {
        std::string text = file_text(entry.path());
        // A strict comparison, so of two documents of equal size the first one met stays.
        if (text.size() > largest.size()) largest = std::move(text);
      }
  return largest;
}

// Averages the time over `kCalls` calls in each round and returns the lowest of the `kRounds`
// averages. Interruptions by other work can only add time, so the least disturbed round is the
// closest to the real cost. `run` is called 7 x 20,000 = 140,000 times in all.
template <class F>
double best_ns_per_call(F&& run) {
  double least = std::numeric_limits<double>::infinity();
  for (int r = 0; r < kRounds; ++r) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kCalls; ++i)
      run();
    const std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - start;
    least = std::min(least, took.count() / kCalls);
  }
  return least;
}

// Prints each comparison with the reference and its ratio; false when node could not run.
bool compare_with_reference() {
  const std::string document = largest_shipped_document();
  // The round and call counts go to the reference along with the texts, so that both sides are
  // given the same amount of work to measure.
  nlohmann::json input = {{"rounds", kRounds}, {"calls", kCalls}, {"document", document}};
  for (const auto& c : kCompared)
    input["messages"].push_back({{"locale", c.locale},
                                 {"document", kPluralNumber},
                                 {"key", "files"},
                                 {"args", {{"n", c.n}, {"folder", "Documents"}}}});
  const auto run = tw::testing::run_node_tool("fluent_bench.mjs", {}, input.dump());
  if (run.exit_code != 0) {
    std::fprintf(stderr, "the reference did not run: %s\n", run.err.c_str());
    return false;
  }
  const auto reference = nlohmann::json::parse(run.out);
  std::printf("Against @fluent/bundle, best of %d rounds of %d calls, same run:\n", kRounds,
              kCalls);
  // Every measured result is added here and a trace of the sum is printed at the end, so the
  // compiler cannot drop the calls as having no effect.
  std::size_t sink = 0;
  for (std::size_t i = 0; i < std::size(kCompared); ++i) {
    const auto& c = kCompared[i];
    l10n::Localiser localiser;
    // Compiling and installing the bundle stay outside the timed call, which measures formatting
    // alone.
    auto bundle = l10n::compile_fluent_bundle(c.locale, "en", kPluralNumber);
    l10n::l10n_set_bundle_slot(localiser.runtime()->fallback_bundle, *bundle);
    const l10n::FluentArgs args{{"n", c.n}, {"folder", std::string("Documents")}};
    const double ours = best_ns_per_call(
        [&] { sink += l10n::localiser_format_with_args(localiser, "files", args).size(); });
    const double theirs = reference["format_ns"][i].get<double>();
    std::printf(
        "  format plural + NUMBER() %s n=%g: %.0f ns, reference %.0f ns, ratio %.2f "
        "(target <= 0.50)\n",
        c.locale, c.n, ours, theirs, ours / theirs);
  }
  // Here the timed call covers the whole compilation, and adding `has_value()` to the sum keeps
  // its result in use.
  const double compile = best_ns_per_call(
      [&] { sink += l10n::compile_fluent_bundle("en", "en", document).has_value(); });
  const double parse = reference["parse_ns"].get<double>();
  std::printf(
      "  compile the largest shipped document (%zu bytes): %.0f ns, reference parse %.0f "
      "ns, ratio %.2f (target <= 2.00)\n",
      document.size(), compile, parse, compile / parse);
  std::printf("  (%zu)\n", sink % 2);
  return true;
}

// The localiser, the bundle and the arguments are made once before the loop, so an iteration pays
// for the lookup and the formatting but not for setting them up.
void BM_LocaliserFormatWithArgs(benchmark::State& state) {
  l10n::Localiser localiser;
  auto bundle = l10n::compile_fluent_bundle("en", "en", kMessage);
  l10n::l10n_set_bundle_slot(localiser.runtime()->fallback_bundle, *bundle);
  const l10n::FluentArgs args{{"count", 12.0}, {"folder", std::string("Documents")}};
  for (auto _ : state)
    benchmark::DoNotOptimize(l10n::localiser_format_with_args(localiser, "files", args));
}
BENCHMARK(BM_LocaliserFormatWithArgs);

// The floor to compare with: the plural is chosen by a plain comparison and the isolation marks
// U+2068 and U+2069 are written into the format string, so both benchmarks build a text of the
// same shape.
void BM_FmtFormatBaseline(benchmark::State& state) {
  const double count = 12;
  const std::string folder = "Documents";
  for (auto _ : state)
    benchmark::DoNotOptimize(fmt::format("\u2068{}\u2069 \u2068{}\u2069 in \u2068{}\u2069", count,
                                         count == 1 ? "file" : "files", folder));
}
BENCHMARK(BM_FmtFormatBaseline);

// The break at 2,000 decides the length: the loop condition still holds for every smaller `i`, so
// exactly 2,000 messages are written whatever their size. The term goes in front of them so that
// each `{ -term }` has something to refer to.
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

// Copying the document into the stream is part of each iteration, as it stands for reading the
// text before its lines are split.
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

// The comparison runs first and its outcome is kept, so the benchmarks still run when node could
// not, and the exit code of 1 then tells the caller that the comparison is absent.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const bool compared = compare_with_reference();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return compared ? 0 : 1;
}
