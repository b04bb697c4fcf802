// The size of what the still-image, GIF and PDF extensions make at "medium", against the
// dedicated tool's smallest file at an SSIM at least as high (ffmpeg's ssim filter, the PDF's
// pages rendered at 150 dpi), measured in the same run on real inputs: the folder that
// scripts/bench-media-inputs fills from Debian's packages (TW_BENCH_MEDIA_DIR, by default
// ~/.cache/tarnwhistle/bench-media). The extension's output is made by the command lines its
// hooks build, run bare (the job runs the same ones: tw_predefined_extensions_benchmark measures
// their time against the job's).
//
// - SizeAgainstTool/<file>: "ratio" is the extension's bytes over the tool's; "ssim" and
//   "tool_ssim" the two SSIMs; the label names the tool's setting that won. JPEG against
//   jpegoptim (-m 30..100, baseline and progressive), PNG against pngquant at 256 colours
//   (--quality 0-0..100), GIF against gifsicle -O3 at 256..32 colours without --lossy ("plain")
//   and with --lossy 20..200, PDF against gs /ebook.
// - Jp2AgainstJpg/<pdf>/<quality>: the PDF's images as JPEG 2000 against JPEG at each quality id.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "content/predefined_samples.h"
#include "content/shared_content.h"
#include "e2e/e2e_fixtures.h"
#include "service/sql/test_support.h"

namespace tw::testing::content {
namespace {

namespace fs = std::filesystem;
namespace jsbridge = features::ext::jsbridge;

fs::path inputs_dir() {
  if (const char* dir = std::getenv("TW_BENCH_MEDIA_DIR")) return dir;
  const char* home = std::getenv("HOME");
  return fs::path(home ? home : "/root") / ".cache/tarnwhistle/bench-media";
}

Result<e2e::BareRun> run(const std::string& program, std::vector<std::string> args) {
  auto ran = TW_TRY(e2e::run_bare(program, std::move(args), true));
  if (ran.exit != service::osexec::ExitOutput(service::osexec::ExitCode{0}))
    return fail(program + " did not exit with 0");
  return ran;
}

// ffmpeg's SSIM of `b` against `a` over all frames ("All:").
Result<double> ssim(const fs::path& a, const fs::path& b) {
  const auto ran = TW_TRY(run(
      "/usr/bin/ffmpeg", {"-hide_banner", "-nostdin", "-i", a.string(), "-i", b.string(), "-lavfi",
                          "[0:v]format=rgb24,setpts=N[a];[1:v]format=rgb24,setpts=N[b];"
                          "[a][b]ssim",
                          "-f", "null", "-"}));
  static const std::regex all(R"(All:([0-9.]+))");
  for (const auto& output : ran.lines) {
    const std::string line =
        std::visit([](const auto& l) { return l.line; },
                   static_cast<const jsbridge::ProcessOutput::variant&>(output));
    std::smatch m;
    if (std::regex_search(line, m, all)) return std::stod(m[1]);
  }
  return fail("no SSIM for " + b.string());
}

// The pages of a PDF as PNG files at `dpi`, in `dir`.
Result<fs::path> rendered(const fs::path& pdf, const fs::path& dir, int dpi) {
  fs::create_directories(dir);
  TW_TRY(run("/usr/bin/gs",
             {"-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=png16m", fmt::format("-r{}", dpi),
              "-sOutputFile=" + (dir / "page-%03d.png").string(), pdf.string()}));
  return dir / "page-%03d.png";
}

Result<double> pdf_ssim(const fs::path& a, const fs::path& b, const fs::path& dir, int dpi = 150) {
  const fs::path pa = TW_TRY(rendered(a, dir / "a", dpi));
  const fs::path pb = TW_TRY(rendered(b, dir / "b", dpi));
  return ssim(pa, pb);
}

struct Candidate {
  std::string label;
  std::uintmax_t size = 0;
  double ssim = 0;
};

// The tool's settings for an input, each run into `dir`; the candidates that ran.
Result<std::vector<Candidate>> tool_candidates(const fs::path& input, const fs::path& dir,
                                               bool lossy_gif) {
  std::vector<Candidate> out;
  const std::string ext = input.extension().string();
  const auto measure = [&](std::string label, const fs::path& file) -> Result<void> {
    const double s = ext == ".pdf" ? TW_TRY(pdf_ssim(input, file, dir / ("render-" + label)))
                                   : TW_TRY(ssim(input, file));
    out.push_back({std::move(label), fs::file_size(file), s});
    return {};
  };
  if (ext == ".jpg") {
    for (int q = 30; q <= 100; q += 2) {
      for (const bool progressive : {false, true}) {
        const fs::path copy = dir / fmt::format("jpegoptim-{}-{}.jpg", q, progressive);
        fs::copy_file(input, copy, fs::copy_options::overwrite_existing);
        std::vector<std::string> args = {"-q", "-m" + std::to_string(q)};
        if (progressive) args.push_back("--all-progressive");
        args.push_back(copy.string());
        TW_TRY(run("/usr/bin/jpegoptim", args));
        TW_TRY(
            measure(fmt::format("jpegoptim -m{}{}", q, progressive ? " progressive" : ""), copy));
      }
    }
  } else if (ext == ".png") {
    for (int q = 0; q <= 100; q += 5) {
      const fs::path file = dir / fmt::format("pngquant-{}.png", q);
      TW_TRY(run("/usr/bin/pngquant", {"256", "--quality", fmt::format("0-{}", q), "--force",
                                       "--output", file.string(), input.string()}));
      TW_TRY(measure(fmt::format("pngquant 256 --quality 0-{}", q), file));
    }
  } else if (ext == ".gif") {
    for (const int colours : {256, 128, 64, 32}) {
      for (const int lossy :
           lossy_gif ? std::vector<int>{20, 40, 60, 80, 100, 150, 200} : std::vector<int>{0}) {
        const fs::path file = dir / fmt::format("gifsicle-{}-{}.gif", colours, lossy);
        std::vector<std::string> args = {"--no-warnings", "-O3", "--colors",
                                         std::to_string(colours)};
        if (lossy > 0) args.push_back("--lossy=" + std::to_string(lossy));
        args.insert(args.end(), {input.string(), "-o", file.string()});
        TW_TRY(run("/usr/bin/gifsicle", args));
        TW_TRY(measure(lossy > 0
                           ? fmt::format("gifsicle -O3 --colors {} --lossy={}", colours, lossy)
                           : fmt::format("gifsicle -O3 --colors {}", colours),
                       file));
      }
    }
  } else if (ext == ".pdf") {
    const fs::path file = dir / "ebook.pdf";
    TW_TRY(run("/usr/bin/gs",
               {"-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pdfwrite",
                "-dPDFSETTINGS=/ebook", "-sOutputFile=" + file.string(), input.string()}));
    TW_TRY(measure("gs /ebook", file));
  }
  return out;
}

const Predefined& extension_for(const fs::path& input) {
  const std::string ext = input.extension().string();
  if (ext == ".gif") return kPredefined[1];
  if (ext == ".pdf") return kPredefined[3];
  return kPredefined[2];
}

void BM_SizeAgainstTool(benchmark::State& state, fs::path input, bool lossy_gif) {
  static std::string message;
  const SharedContent& content = shared_content();
  if (!content.error.empty()) {
    message = content.error;
    state.SkipWithError(message.c_str());
    return;
  }
  service::sql::testing::TempDir dir{"media-sizes"};
  const Predefined& p = extension_for(input);
  for (auto _ : state) {
    auto commands = extension_stage_commands(p, built_module(content.built, p.name),
                                             job_on(p, input, dir.path(), "program"), content.tools,
                                             dir.path(), content.manifest.js_platform);
    if (!commands) {
      message = commands.error().debug_text();
      state.SkipWithError(message.c_str());
      return;
    }
    std::optional<fs::path> made;
    for (const auto& entry : fs::directory_iterator(dir.path()))
      if (entry.path().filename().string().starts_with("program.")) made = entry.path();
    auto program_ssim = !made ? Result<double>(fail("no output"))
                        : p.media_type == features::common::MediaType::pdf
                            ? pdf_ssim(input, *made, dir.path() / "render-program")
                            : ssim(input, *made);
    auto candidates = tool_candidates(input, dir.path(), lossy_gif);
    if (!program_ssim || !candidates) {
      message = !program_ssim ? program_ssim.error().debug_text() : candidates.error().debug_text();
      state.SkipWithError(message.c_str());
      return;
    }
    // The tool's smallest file that looks at least as good; for a single setting, that one.
    std::optional<Candidate> best;
    for (const Candidate& c : *candidates)
      if ((c.ssim >= *program_ssim || candidates->size() == 1) && (!best || c.size < best->size))
        best = c;
    const double size = static_cast<double>(fs::file_size(*made));
    state.counters["bytes"] = size;
    state.counters["ssim"] = *program_ssim;
    if (best) {
      state.counters["tool_bytes"] = static_cast<double>(best->size);
      state.counters["tool_ssim"] = best->ssim;
      state.counters["ratio"] = size / static_cast<double>(best->size);
      state.SetLabel(best->label);
    } else {
      state.SetLabel("no setting of the tool reaches the SSIM");
    }
  }
}

// A PDF's images as JPEG 2000 against the same job with JPEG images, at one quality id: "ratio"
// is the JPEG 2000 document's bytes over the JPEG one's, "ssim" and "jpg_ssim" their SSIMs, the
// pages drawn at the resolution the quality gives the images (300 dpi at "original", which keeps
// the benchmark's at 300), so that the encoders' losses are not hidden by a resampling.
void BM_Jp2AgainstJpg(benchmark::State& state, fs::path input, std::string quality) {
  static std::string message;
  const SharedContent& content = shared_content();
  if (!content.error.empty()) {
    message = content.error;
    state.SkipWithError(message.c_str());
    return;
  }
  service::sql::testing::TempDir dir{"media-sizes-jp2"};
  const Predefined& p = kPredefined[3];
  const auto made = [&](const char* format) -> Result<std::pair<std::uintmax_t, double>> {
    const fs::path out = dir.path() / format;
    fs::create_directories(out);
    auto job = job_on(p, input, out, "program");
    job.presets_global = {{"quality", {{"type", quality}}}, {"imagesFormat", {{"type", format}}}};
    TW_TRY(extension_stage_commands(p, built_module(content.built, p.name), job, content.tools, out,
                                    content.manifest.js_platform));
    const fs::path file = out / "program.pdf";
    const int dpi = quality == "original" || quality == "high" ? 300
                    : quality == "balanced"                    ? 200
                    : quality == "medium"                      ? 150
                                                               : 96;
    return std::pair{fs::file_size(file), TW_TRY(pdf_ssim(input, file, out / "render", dpi))};
  };
  for (auto _ : state) {
    auto jp2 = made("jp2");
    auto jpg = made("jpg");
    if (!jp2 || !jpg) {
      message = !jp2 ? jp2.error().debug_text() : jpg.error().debug_text();
      state.SkipWithError(message.c_str());
      return;
    }
    state.counters["bytes"] = static_cast<double>(jp2->first);
    state.counters["ssim"] = jp2->second;
    state.counters["jpg_bytes"] = static_cast<double>(jpg->first);
    state.counters["jpg_ssim"] = jpg->second;
    state.counters["ratio"] = static_cast<double>(jp2->first) / static_cast<double>(jpg->first);
  }
}

// One benchmark per input of the folder, GIFs twice (without and with --lossy), PDFs also as
// JPEG 2000 against JPEG at each quality id.
[[maybe_unused]] const bool registered = [] {
  std::error_code ec;
  std::vector<fs::path> inputs;
  for (const auto& entry : fs::directory_iterator(inputs_dir(), ec))
    if (entry.is_regular_file()) inputs.push_back(entry.path());
  std::sort(inputs.begin(), inputs.end());
  for (const fs::path& input : inputs) {
    const std::string ext = input.extension().string();
    if (ext != ".jpg" && ext != ".png" && ext != ".gif" && ext != ".pdf") continue;
    for (const bool lossy :
         ext == ".gif" ? std::vector<bool>{false, true} : std::vector<bool>{false}) {
      const std::string name = "SizeAgainstTool/" + input.filename().string() +
                               (ext == ".gif" ? (lossy ? "/lossy" : "/plain") : "");
      benchmark::RegisterBenchmark(name.c_str(), BM_SizeAgainstTool, input, lossy)
          ->Iterations(1)
          ->Unit(benchmark::kSecond);
    }
    if (ext != ".pdf") continue;
    for (const char* quality : {"original", "high", "balanced", "medium", "low"}) {
      const std::string name = "Jp2AgainstJpg/" + input.filename().string() + "/" + quality;
      benchmark::RegisterBenchmark(name.c_str(), BM_Jp2AgainstJpg, input, std::string(quality))
          ->Iterations(1)
          ->Unit(benchmark::kSecond);
    }
  }
  return true;
}();

}  // namespace
}  // namespace tw::testing::content
