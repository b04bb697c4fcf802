/*
 * Prepares inputs and baselines for end-to-end tests by running real command-line tools and by
 * calling extension modules through the bridge. Short tools go through run_checked, which blocks
 * until the tool ends and turns a bad exit into an error; run_bare instead drains a process's
 * output item by item. The clip and duration helpers resolve their tool with find_executable
 * first, so a missing one fails before anything starts. extension_from_code builds on
 * bare_instance and asks that one instance for both metadata and variables. Nothing here keeps
 * state of its own between calls.
 */
#include "e2e/e2e_fixtures.h"

#include <unistd.h>

#include <fmt/format.h>
#include <boost/asio/thread_pool.hpp>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "features/ext/jsbridge/context.h"
#include "features/ext/jsbridge/hooks.h"
#include "lib/runtime/block_on.h"
#include "service/osexec/run_to_completion.h"
#include "service/osexec/runner.h"
#include "support/test_paths.h"
#include "zodovud/js/js_test_support.h"

namespace tw::testing::e2e {
namespace {

namespace fs = std::filesystem;
using service::osexec::SimpleCommandOutput;

// A file that can't be opened gives an empty string and no error, so a wrong path only shows
// later, when the text is used as a module.
std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs a short tool to its end; a non-zero exit is an error carrying what it printed.
Result<SimpleCommandOutput> run_checked(std::string program, std::vector<std::string> args,
                                        std::string_view what) {
  boost::asio::thread_pool pool(2);
  service::osexec::ExecuteOptions options;
  // The limit is per run: a clip that is drawn and then looped has two of them.
  options.timeout = std::chrono::seconds(120);
  // `program` is passed without a move because the failure message below still names it; `args` is
  // not needed again.
  auto out = tw::runtime::block_on(pool.get_executor(), service::osexec::executor_execute_command(
                                                            program, std::move(args), options));
  if (!out) return fail(std::move(out).error().context(std::string(what)));
  if (!out->success)
    return fail(
        fmt::format("{}: {} exited with code {}: {}", what, program, out->code, out->stderr));
  return out;
}

}  // namespace

std::string ffmpeg_video_extension_code() {
  return read_text(tw::testing::source_path("tests/e2e/extensions") / "ffmpeg_video.js");
}

std::string ffmpeg_image_extension_code() {
  return read_text(tw::testing::source_path("tests/e2e/extensions") / "ffmpeg_image.js");
}

std::string tool_lines_extension_code() {
  return read_text(tw::testing::source_path("tests/e2e/extensions") / "tool_lines.js");
}

std::string test_tool_path() {
  return tw::testing::test_tool_path();
}

Result<std::string> find_executable(std::string_view name) {
  const char* path = std::getenv("PATH");
  std::string_view dirs = path ? path : "";
  while (!dirs.empty()) {
    // With PATH "/usr/bin:/bin" the colon is at 8, so the first pass tries "/usr/bin" and keeps
    // "/bin"; the second finds no colon, takes the whole rest and leaves `dirs` empty, which ends
    // the loop. The first match wins.
    const auto colon = dirs.find(':');
    const std::string_view dir = dirs.substr(0, colon);
    dirs = colon == std::string_view::npos ? std::string_view() : dirs.substr(colon + 1);
    // An empty entry, as in "/a::/b", is skipped, whereas a shell would take it as the current
    // directory.
    if (dir.empty()) continue;
    const fs::path candidate = fs::path(dir) / name;
    std::error_code ec;
    // Folders usually carry the execute bit too, so access() alone would accept one of that name.
    // The error_code form makes an unreadable entry a miss instead of an exception.
    if (fs::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0)
      return candidate.string();
  }
  return fail(
      fmt::format("e2e-executable-not-found {}: install it (CI installs ffmpeg, which "
                  "brings ffprobe); PATH={}",
                  name, path ? path : ""));
}

Result<fs::path> make_test_clip(const fs::path& dir, const ClipOptions& options) {
  auto ffmpeg = find_executable("ffmpeg");
  if (!ffmpeg) return fail(std::move(ffmpeg).error());
  const fs::path clip = dir / options.file_name;
  // Drawing and encoding the pattern costs about a tenth of a CPU-second per second of clip (five
  // minutes took 30), while copying encoded frames costs next to nothing: a longer clip is its
  // first ten seconds repeated, with the length, frame size, rate and bit rate of one drawn whole.
  constexpr int kPieceSeconds = 10;
  const bool repeated = options.seconds > kPieceSeconds;
  // The prefix goes in front so that the suffix survives: ffmpeg picks the container from the
  // output name, here ".piece-clip.mp4".
  const fs::path made_path = repeated ? dir / (".piece-" + options.file_name) : clip;
  auto made = run_checked(
      *ffmpeg,
      {"-y", "-hide_banner", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
       fmt::format("testsrc=size={}x{}:rate={}:duration={}", options.width, options.height,
                   options.frame_rate, repeated ? kPieceSeconds : options.seconds),
       "-c:v", "mpeg4", "-q:v", "2", "-pix_fmt", "yuv420p", made_path.string()},
      "e2e-make-test-clip");
  if (!made) return fail(std::move(made).error());
  if (repeated) {
    // "-stream_loop -1" repeats the input without end, so "-t" is what stops the run: 25 seconds
    // are two whole pieces and half of a third.
    auto looped = run_checked(
        *ffmpeg,
        {"-y", "-hide_banner", "-nostdin", "-loglevel", "error", "-stream_loop", "-1", "-i",
         made_path.string(), "-t", std::to_string(options.seconds), "-c", "copy", clip.string()},
        "e2e-make-test-clip");
    // The piece is removed before the loop's result is looked at, so a failed run does not leave
    // it behind; a failure to remove it is ignored.
    std::error_code ec;
    fs::remove(made_path, ec);
    if (!looped) return fail(std::move(looped).error());
  }
  return clip;
}

Result<double> probe_duration_seconds(const fs::path& file) {
  auto ffprobe = find_executable("ffprobe");
  if (!ffprobe) return fail(std::move(ffprobe).error());
  // These options make ffprobe print the bare number, without section wrapper or key, which is
  // what strtod needs.
  auto probed = run_checked(*ffprobe,
                            {"-v", "error", "-show_entries", "format=duration", "-of",
                             "default=noprint_wrappers=1:nokey=1", file.string()},
                            "e2e-probe-duration");
  if (!probed) return fail(std::move(probed).error());
  char* end = nullptr;
  const double seconds = std::strtod(probed->stdout.c_str(), &end);
  // An unmoved `end` means no number was read, as with "N/A". The finite check is separate because
  // strtod accepts "inf" and "nan".
  if (end == probed->stdout.c_str() || !std::isfinite(seconds))
    return fail(fmt::format("e2e-probe-duration: no duration in '{}'", probed->stdout));
  return seconds;
}

void copy_slowly(const fs::path& from, const fs::path& to) {
  std::ifstream in(from, std::ios::binary);
  std::ofstream out(to, std::ios::binary);
  std::vector<char> piece(64 * 1024);
  // The last read usually comes up short and fails, yet its bytes count: 100 KiB is one full
  // piece, then a failed read with 36 KiB in gcount(), then one with 0 that ends the loop.
  while (in.read(piece.data(), static_cast<std::streamsize>(piece.size())) || in.gcount() > 0) {
    out.write(piece.data(), in.gcount());
    // Without the flush, bytes could sit in the stream's buffer through the pause and the file
    // would not grow steadily.
    out.flush();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

std::vector<std::string> entries_below(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  // An error in the middle of the walk ends it and keeps the paths found so far. The order is
  // unspecified, so sort before comparing.
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    out.push_back(it->path().string());
  return out;
}

Result<std::shared_ptr<zodovud::js::ExtensionInstance>> bare_instance(std::string code,
                                                                      nlohmann::json variables) {
  namespace jsbridge = features::ext::jsbridge;
  zodovud::js::JsExtensionSettings settings;
  settings.platform_tools = zodovud::js::testing::test_platform_tools();
  auto base = jsbridge::context_base_of(jsbridge::ExecutionEnvironment{}, jsbridge::UserSettings{},
                                        std::move(variables));
  auto instance = tw::runtime::block_on(zodovud::js::js_runtime_new(
      std::move(settings), std::move(base), "extension", std::move(code)));
  if (!instance) return fail(std::move(instance).error().context("e2e-extension-instance"));
  return instance;
}

Result<features::ext::storage::Extension> extension_from_code(std::string code) {
  namespace jsbridge = features::ext::jsbridge;
  // The text is copied, not moved, because the record below stores it. No variables are passed, so
  // the module describes itself with an empty set.
  auto instance = bare_instance(code);
  if (!instance) return fail(std::move(instance).error());
  auto metadata = tw::runtime::block_on(jsbridge::jsbridge_extension_metadata(**instance));
  if (!metadata) return fail(std::move(metadata).error());
  auto variables = tw::runtime::block_on(jsbridge::jsbridge_extension_variables(**instance));
  if (!variables) return fail(std::move(variables).error());
  return features::ext::storage::Extension{
      .kind = features::ext::storage::ExtensionKind::external,
      .supported_media_type = metadata->supported_media_type,
      .version = metadata->version,
      .name = metadata->name,
      .description = metadata->description,
      .url = metadata->url,
      .code_js = std::move(code),
      .variables = std::move(*variables),
  };
}

std::string stored_variable_entity(std::string_view extension_name, std::string_view variable_name,
                                   std::string_view value) {
  // dump() escapes quotes and backslashes in the value, and throws if the text is not valid UTF-8.
  return nlohmann::json{{"extensionName", extension_name},
                        {"variableName", variable_name},
                        {"variableValue", {{"type", "String"}, {"value", value}}}}
      .dump();
}

nlohmann::json video_presets(std::string_view quality, bool larger_at_original) {
  nlohmann::json presets{{"quality", {{"type", quality}}}};
  // When not asked for, the member is left out rather than set to false.
  if (larger_at_original) presets[std::string(kLargerAtOriginalPreset)] = true;
  return presets;
}

features::ext::engine::JobParams hook_job_params(std::string id, const fs::path& input,
                                                 const fs::path& output_directory,
                                                 std::string output_file_name,
                                                 nlohmann::json presets_global,
                                                 nlohmann::json presets_override) {
  features::ext::engine::JobParams job;
  job.id = std::move(id);
  job.input_file_path = input.string();
  std::error_code ec;
  const auto size = fs::file_size(input, ec);
  // "clip.mp4" has the extension ".mp4", passed on as "mp4". Without one the offset must be 0,
  // since substr(1) on an empty string throws. A size that can't be read becomes 0, not
  // file_size's error value.
  job.files_params = features::ext::jsbridge::FilesParams{
      input.string(), input.extension().string().substr(input.has_extension() ? 1 : 0),
      ec ? 0 : static_cast<std::uint64_t>(size), output_directory.string(),
      std::move(output_file_name)};
  job.presets_global = std::move(presets_global);
  job.presets_override = std::move(presets_override);
  job.media_type = features::common::MediaType::video;
  return job;
}

std::string progress_series_problem(const std::vector<double>& percentages) {
  // Must come first: front() and back() below need at least one element.
  if (percentages.empty()) return "no progress at all";
  if (percentages.front() != 0) return fmt::format("starts at {}, not 0", percentages.front());
  if (percentages.back() != 100) return fmt::format("ends at {}, not 100", percentages.back());
  for (std::size_t i = 0; i < percentages.size(); ++i) {
    const double p = percentages[i];
    // Written as a negation so that NaN, for which both comparisons are false, is refused too.
    if (!(p >= 0 && p <= 100)) return fmt::format("value {} at {} is outside 0..100", p, i);
    // Equal neighbours pass: 0, 40, 40, 100 is fine, while 0, 60, 40, 100 is reported at index 2.
    if (i > 0 && p < percentages[i - 1])
      return fmt::format("goes down from {} to {} at {}", percentages[i - 1], p, i);
  }
  return {};
}

// Unlike run_checked, a non-zero exit is no error here; the caller finds it in `exit`.
Result<BareRun> run_bare(std::string program, std::vector<std::string> args, bool keep_lines) {
  using namespace service::osexec;
  boost::asio::thread_pool pool(2);
  auto started = executor_start_command(pool.get_executor(), std::move(program), std::move(args));
  if (!started) return fail(std::move(started).error());
  BareRun run;
  bool exited = false;
  while (auto item = started->output.receive()) {
    // The exit does not break the loop, which runs until the output closes, so lines delivered
    // after it are still counted.
    if (auto* exit = std::get_if<ExecutorExit>(&*item)) {
      run.exit = exit->output;
      exited = true;
    } else if (auto* out = std::get_if<ExecutorStdout>(&*item)) {
      ++run.stdout_lines;
      if (keep_lines) run.lines.emplace_back(features::ext::jsbridge::ProcessStdout{out->line});
    } else if (auto* err = std::get_if<ExecutorStderr>(&*item)) {
      ++run.stderr_lines;
      if (keep_lines) run.lines.emplace_back(features::ext::jsbridge::ProcessStderr{err->line});
    }
  }
  // Without this check a default-made `exit` would pass for a real result.
  if (!exited) return fail("e2e-run-bare-no-exit");
  return run;
}

}  // namespace tw::testing::e2e
