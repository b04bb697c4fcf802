// Test support: the four predefined extensions as the tests and the benchmark address them, job
// parameters for one of them, and a sample of each media type made with the built tools.
//
//   for (const Predefined& p : kPredefined) {
//     auto sample = TW_TRY(make_sample(p, dir, shared_content().tools));
//     auto job = job_on(p, sample, dir / "out", "sample-small");
//   }
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "features/common/media_type.h"
#include "features/ext/engine/job_params.h"
#include "utils/error.h"
#include "zodovud/js/platform_tools_config.h"

namespace tw::testing::content {

struct Predefined {
  const char* name;
  features::common::MediaType media_type;
  const char* tool;      // the manifest's name of the tool that writes the output
  const char* variable;  // the variable that holds its path
  const char* output_key;
  const char* sample_extension;
  // Every tool the extension embeds, "name:variable" joined with ",", in the variables' order.
  const char* tools;
};

inline constexpr Predefined kPredefined[] = {
    {"video-optimizer", features::common::MediaType::video, "ffmpeg", "ffmpegPath", "video", "mp4",
     "ffmpeg:ffmpegPath"},
    {"gif-optimizer", features::common::MediaType::gif, "gifsicle", "gifsiclePath", "gif", "gif",
     "ffmpeg:ffmpegPath,gifsicle:gifsiclePath,ghostscript:gsPath"},
    {"images-optimizer", features::common::MediaType::image, "imagemagick", "imagemagickPath",
     "image", "jpg",
     "avifenc:avifencPath,cwebp:cwebpPath,ghostscript:gsPath,imagemagick:imagemagickPath,"
     "jpegoptim:jpegoptimPath,jpegtran:jpegtranPath,optipng:optipngPath,pngquant:pngquantPath"},
    {"pdf-optimizer", features::common::MediaType::pdf, "ghostscript", "gsPath", "pdf", "pdf",
     "ghostscript:gsPath,imagemagick:imagemagickPath,qpdf:qpdfPath"},
};

// The (tool, variable) pairs of `p.tools`, in their order.
std::vector<std::pair<std::string, std::string>> tool_variables(const Predefined& p);

// A job of the extension on `input`, its output `output_name` in `out_dir`, at `quality`.
features::ext::engine::JobParams job_on(const Predefined& p, const std::filesystem::path& input,
                                        const std::filesystem::path& out_dir,
                                        std::string output_name, std::string quality = "medium");

// One stage's command line: what the bare tool is run with.
struct StageCommand {
  std::string program;
  std::vector<std::string> args;
};
// The command lines the extension's hooks build for `job`, stage by stage, with the tools at
// `tools` (tool name to executable) and the manifest's script platform `platform_tools`, each
// declared file in `dir` under its own name. Each stage is run on the way, its lines handed to
// the extension, as the engine does, so that a stage may depend on what an earlier one printed.
Result<std::vector<StageCommand>> extension_stage_commands(
    const Predefined& p, const std::string& code, const features::ext::engine::JobParams& job,
    const std::map<std::string, std::string>& tools, const std::filesystem::path& dir,
    const zodovud::js::PlatformToolsConfig& platform_tools);

// The command lines the extension's hooks build for `job`, one for each of its stages in order,
// its output `output`, with the tool at `tool_path` and the manifest's script platform
// `platform_tools`: what the bare tool is run with. Every stage but the last is run here, its
// lines handed to the hooks as a job's are, since a later stage's arguments may rest on them.
Result<std::vector<std::vector<std::string>>> extension_stage_args(
    const Predefined& p, const std::string& code, const features::ext::engine::JobParams& job,
    const std::string& tool_path, const std::string& output,
    const zodovud::js::PlatformToolsConfig& platform_tools);

// Runs the program with each of the command lines in turn; the first that fails is the error.
Result<void> run_all_ok(const std::string& program,
                        const std::vector<std::vector<std::string>>& command_lines);

// Runs a program to its end; an error unless it exits with 0.
Result<void> run_ok(const std::string& program, std::vector<std::string> args);

// A high-quality sample of the extension's media type, made in `dir` with `tools` (tool name to
// executable): the 5-second 640x360 clip, a noisy animated GIF, a 1280x720 JPEG at the highest
// quality, a one-page PDF holding a 300 dpi image.
Result<std::filesystem::path> make_sample(const Predefined& p, const std::filesystem::path& dir,
                                          const std::map<std::string, std::string>& tools);

}  // namespace tw::testing::content
