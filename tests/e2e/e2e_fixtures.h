// Fixtures for running real media through the extension pipeline: the two test extensions of
// tests/e2e/extensions (an ffmpeg video encoder and a line printer driving the test tool), their
// extension records as the catalogue would store them, a generated clip, ffprobe's reading of a
// duration, the record a hook is called with outside any job, and bare runs of a tool for
// baselines. Jobs themselves get their parameters from the media-file handler's trigger
// (e2e_engine.h).
//
// ffmpeg and ffprobe are looked up on PATH; a missing one is an error that names it, so tests
// that need them fail with that message instead of being skipped.
//
//   auto ffmpeg = TW_TRY(find_executable("ffmpeg"));
//   auto clip = TW_TRY(make_test_clip(dir));                       // dir/clip.mp4, 5 s, 640x360
//   auto extension = TW_TRY(extension_from_code(ffmpeg_video_extension_code()));
//   store(stored_variable_entity(extension.name, kFfmpegPathVariable, ffmpeg));
//   auto hook = hook_job_params("file_1", clip, out_dir, "clip-small", video_presets("medium"));
//   double seconds = TW_TRY(probe_duration_seconds(out_dir / "clip-small.mp4"));
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "features/ext/engine/job_params.h"
#include "features/ext/jsbridge/models.h"
#include "features/ext/storage/extension.h"
#include "service/osexec/process_output.h"
#include "utils/error.h"
#include "zodovud/js/runtime.h"

namespace tw::testing::e2e {

// The ffmpeg video extension: its output file key, and the variable naming ffmpeg's path.
inline constexpr std::string_view kFfmpegExtensionName = "e2e-ffmpeg-video";
inline constexpr std::string_view kFfmpegPathVariable = "ffmpegPath";
inline constexpr std::string_view kFfmpegExecutableId = "ffmpeg";
inline constexpr std::string_view kVideoOutputFileKey = "video";
// The presets member that makes quality "original" write a file larger than its input.
inline constexpr std::string_view kLargerAtOriginalPreset = "e2eLargerAtOriginal";

// The line-printing extension: the variable naming the tool, and its line count by default.
inline constexpr std::string_view kToolExtensionName = "e2e-tool-lines";
inline constexpr std::string_view kToolPathVariable = "toolPath";
inline constexpr std::string_view kToolExecutableId = "tool";
inline constexpr int kToolDefaultLines = 10000;

// The module texts of the two extensions.
std::string ffmpeg_video_extension_code();
// Writes an image's first frame as a JPEG with ffmpeg: the image jobs of the benchmarks.
std::string ffmpeg_image_extension_code();
std::string tool_lines_extension_code();
// The scriptable test tool the line-printing extension runs.
std::string test_tool_path();

// The absolute path of an executable found on PATH, or "e2e-executable-not-found {name}".
Result<std::string> find_executable(std::string_view name);

struct ClipOptions {
  int seconds = 5;
  int width = 640;
  int height = 360;
  int frame_rate = 30;
  std::string file_name = "clip.mp4";
};
// Writes ffmpeg's test pattern into `dir` as MPEG-4 part 2 at a high quality: quick to make,
// big enough that an H.264 encode at an ordinary quality comes out clearly smaller, yet smaller
// than a lossless one. A clip longer than ten seconds repeats its first ten, copied (a file
// ".piece-<name>" is there meanwhile). Fails with ffmpeg's standard error when it does not run.
Result<std::filesystem::path> make_test_clip(const std::filesystem::path& dir,
                                             const ClipOptions& options = {});

// The container duration ffprobe reads, in seconds.
Result<double> probe_duration_seconds(const std::filesystem::path& file);

// Writes `from` to `to` in pieces of 64 KiB, one every 50 ms, as a slow copy does.
void copy_slowly(const std::filesystem::path& from, const std::filesystem::path& to);

// Every path below `dir`, folders included (none when it does not exist).
std::vector<std::string> entries_below(const std::filesystem::path& dir);

// An instance of a module outside any job (no traces, no engine services), whose contexts carry
// `variables`: for baselines that only need a hook's answer.
Result<std::shared_ptr<zodovud::js::ExtensionInstance>> bare_instance(
    std::string code, nlohmann::json variables = nlohmann::json::object());

// The extension record the catalogue would store for a module: its name from `extensionMetadata`
// and its variables from `extensionVariables`, both called through the bridge.
Result<features::ext::storage::Extension> extension_from_code(std::string code);

// The variables table's stored text for one variable value of one extension.
std::string stored_variable_entity(std::string_view extension_name, std::string_view variable_name,
                                   std::string_view value);

// {"quality":{"type":quality}}, with kLargerAtOriginalPreset set when asked for.
nlohmann::json video_presets(std::string_view quality, bool larger_at_original = false);

// What a hook is called with when a test calls it outside any job (no handler, no trigger): a
// video on `input` (its size read now) whose output goes to `output_directory` as
// `output_file_name` plus the extension's suffix.
features::ext::engine::JobParams hook_job_params(std::string id, const std::filesystem::path& input,
                                                 const std::filesystem::path& output_directory,
                                                 std::string output_file_name,
                                                 nlohmann::json presets_global,
                                                 nlohmann::json presets_override = nullptr);

// What is wrong with a series of progress percentages that should start at 0, never go down,
// stay within 0..100 and end at 100; empty when nothing is.
std::string progress_series_problem(const std::vector<double>& percentages);

struct BareRun {
  std::size_t stdout_lines = 0;
  std::size_t stderr_lines = 0;
  service::osexec::ExitOutput exit;
  // Every line in the order read, only when asked for.
  std::vector<features::ext::jsbridge::ProcessOutput> lines;
};
// Runs a program through the process runner the engine uses, reading every line and doing
// nothing with it but keeping it when `keep_lines`: the baseline a job's stage is measured
// against. Blocks until the exit.
Result<BareRun> run_bare(std::string program, std::vector<std::string> args,
                         bool keep_lines = false);

}  // namespace tw::testing::e2e
