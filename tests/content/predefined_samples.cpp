/*
 * Runs an extension's JavaScript hooks against sample media without the job engine, and makes
 * those samples. One driver carries each stage through to its exit and returns the commands that
 * were run; the other stops short of the last stage and returns argument lists, which can then be
 * run as plain processes. Both keep one JavaScript instance for the whole pass and call the hooks
 * in a job's order: stages, then per stage the arguments, the printed lines and the exit. Failures
 * travel back as a failed Result, and the first one ends the pass.
 */
#include "content/predefined_samples.h"

#include <fstream>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "e2e/e2e_fixtures.h"
#include "features/ext/engine/iteration_records.h"
#include "features/ext/jsbridge/hooks.h"
#include "lib/runtime/block_on.h"
#include "zodovud/js/runtime.h"

namespace tw::testing::content {

namespace fs = std::filesystem;
using features::common::MediaType;

features::ext::engine::JobParams job_on(const Predefined& p, const fs::path& input,
                                        const fs::path& out_dir, std::string output_name,
                                        std::string quality) {
  auto job = e2e::hook_job_params(std::string(p.name) + "-job", input, out_dir,
                                  std::move(output_name), e2e::video_presets(quality));
  // The helper above isn't given a media type, so it is set here from the sample.
  job.media_type = p.media_type;
  return job;
}

// The pairs "tool:variable" of Predefined::tools.
std::vector<std::pair<std::string, std::string>> tool_variables(const Predefined& p) {
  std::vector<std::pair<std::string, std::string>> out;
  std::string_view rest = p.tools;
  while (!rest.empty()) {
    const std::string_view item = rest.substr(0, rest.find(','));
    // The last item has no comma after it, so its size plus one would run past the end; min stops
    // that. In "a:x,b:y" the first pass drops four characters and leaves "b:y", the second drops
    // three and ends the loop.
    rest.remove_prefix(std::min(rest.size(), item.size() + 1));
    const auto colon = item.find(':');
    // An item without a colon gives its whole text as both tool and variable, since npos + 1 wraps
    // to 0.
    out.emplace_back(std::string(item.substr(0, colon)), std::string(item.substr(colon + 1)));
  }
  return out;
}

// Runs every stage for real, the last included, and returns the commands in stage order. A failure
// at any stage returns only the error, not the commands gathered so far.
Result<std::vector<StageCommand>> extension_stage_commands(
    const Predefined& p, const std::string& code, const features::ext::engine::JobParams& job,
    const std::map<std::string, std::string>& tools, const fs::path& dir,
    const zodovud::js::PlatformToolsConfig& platform_tools) {
  namespace jsbridge = features::ext::jsbridge;
  zodovud::js::JsExtensionSettings settings;
  settings.platform_tools = platform_tools;
  nlohmann::json variables = nlohmann::json::object();
  // `tools` must hold every tool that p.tools names: at() throws for a missing key instead of
  // giving a failed Result.
  for (const auto& [tool, variable] : tool_variables(p))
    variables[variable] = tools.at(tool);
  // The run's folder is `dir`, where the stages' files go, as a job's are in its own.
  jsbridge::ExecutionEnvironment environment;
  environment.temporary_directory = dir.string();
  auto base =
      jsbridge::context_base_of(environment, jsbridge::UserSettings{}, std::move(variables));
  auto instance = runtime::block_on(
      zodovud::js::js_runtime_new(std::move(settings), std::move(base), p.name, code));
  if (!instance) return fail(std::move(instance).error());
  const auto input = features::ext::engine::job_input_params(job);
  // The map from this hook is what turns a stage's executable_id into a program path in the loop
  // below.
  auto executables = runtime::block_on(jsbridge::jsbridge_prepare_executables(**instance));
  if (!executables) return fail(std::move(executables).error());
  auto stages = runtime::block_on(jsbridge::jsbridge_prepare_stages(**instance, input));
  if (!stages) return fail(std::move(stages).error());
  jsbridge::StageFiles files;
  // Hooks get full paths, while the stages name only files: "a.mp4" in folder /tmp/x becomes
  // /tmp/x/a.mp4. The lambda is generic because the file is a variant, and each alternative must
  // have name_with_extension.
  for (const auto& [key, file] : stages->files)
    files[key] = (dir / std::visit([](const auto& f) { return f.name_with_extension; },
                                   static_cast<const jsbridge::StagesFile::variant&>(file)))
                     .string();
  std::vector<StageCommand> commands;
  for (const jsbridge::Stage& stage : stages->stages) {
    // Asked for inside the loop, not for all stages up front, so that the instance has already
    // seen the lines and exits of the stages before.
    auto args =
        runtime::block_on(jsbridge::jsbridge_make_stage_args(**instance, stage, input, files));
    if (!args) return fail(std::move(args).error());
    StageCommand command{executables->at(stage.executable_id).absolute_path, std::move(*args)};
    auto ran = e2e::run_bare(command.program, command.args, true);
    if (!ran) return fail(std::move(ran).error());
    // The process has ended by now; its lines are replayed in order, and all of them reach the
    // hook before the exit does.
    for (const auto& line : ran->lines) {
      auto read =
          runtime::block_on(jsbridge::jsbridge_on_new_line(line, **instance, stage, input, files));
      if (!read) return fail(std::move(read).error());
    }
    if (ran->exit != service::osexec::ExitOutput(service::osexec::ExitCode{0}))
      return fail(command.program + " did not exit with 0");
    // A stage's end may read what it printed, as in a job, and find fault with it.
    auto verdict =
        runtime::block_on(jsbridge::jsbridge_on_exit(ran->exit, **instance, stage, input, files));
    if (!verdict) return fail(std::move(verdict).error());
    // Two kinds of failure are kept apart: a failed Result above means the hook call itself
    // failed, while OnExitError is a verdict the call returned.
    if (const auto* error = std::get_if<features::ext::engine::OnExitError>(&*verdict))
      return fail(stage.id + ": " + error->error);
    commands.push_back(std::move(command));
  }
  return commands;
}

// Builds the arguments of all stages but runs only those before the last, all with `tool_path`.
// With three stages, the first two run and the third is left to the caller; with one, nothing
// runs; with none, the list is empty.
Result<std::vector<std::vector<std::string>>> extension_stage_args(
    const Predefined& p, const std::string& code, const features::ext::engine::JobParams& job,
    const std::string& tool_path, const std::string& output,
    const zodovud::js::PlatformToolsConfig& platform_tools) {
  namespace jsbridge = features::ext::jsbridge;
  zodovud::js::JsExtensionSettings settings;
  settings.platform_tools = platform_tools;
  jsbridge::ExecutionEnvironment environment;
  // The run's folder is the one holding the output: /tmp/a for /tmp/a/out.mp4.
  environment.temporary_directory = fs::path(output).parent_path().string();
  auto base =
      jsbridge::context_base_of(environment, jsbridge::UserSettings{}, {{p.variable, tool_path}});
  auto instance = TW_TRY(runtime::block_on(
      zodovud::js::js_runtime_new(std::move(settings), std::move(base), p.name, code)));
  const auto input = features::ext::engine::job_input_params(job);
  const auto stages =
      TW_TRY(runtime::block_on(jsbridge::jsbridge_prepare_stages(*instance, input)));
  const jsbridge::StageFiles files{{p.output_key, output}};
  std::vector<std::vector<std::string>> out;
  for (std::size_t i = 0; i < stages.stages.size(); ++i) {
    const jsbridge::Stage& stage = stages.stages[i];
    out.push_back(TW_TRY(
        runtime::block_on(jsbridge::jsbridge_make_stage_args(*instance, stage, input, files))));
    // Leaves after the last arguments are stored but before their command is run.
    if (i + 1 == stages.stages.size()) break;
    // A later stage's arguments may rest on what this one said, as in a job.
    const e2e::BareRun run = TW_TRY(e2e::run_bare(tool_path, out.back(), true));
    for (const auto& line : run.lines)
      TW_TRY(
          runtime::block_on(jsbridge::jsbridge_on_new_line(line, *instance, stage, input, files)));
    TW_TRY(runtime::block_on(jsbridge::jsbridge_on_exit(run.exit, *instance, stage, input, files)));
  }
  return out;
}

// Runs the lists in order with the same program and stops at the first failure, so later commands
// can count on files made by earlier ones. An empty list succeeds.
Result<void> run_all_ok(const std::string& program,
                        const std::vector<std::vector<std::string>>& command_lines) {
  for (const auto& args : command_lines)
    TW_TRY(run_ok(program, args));
  return {};
}

Result<void> run_ok(const std::string& program, std::vector<std::string> args) {
  auto run = e2e::run_bare(program, std::move(args));
  // A process that could not be run keeps its own error; one that ran but ended otherwise than
  // with code 0 gets the message below.
  if (!run) return fail(std::move(run).error());
  if (run->exit != service::osexec::ExitOutput(service::osexec::ExitCode{0}))
    return fail(program + " did not exit with 0");
  return {};
}

Result<fs::path> make_sample(const Predefined& p, const fs::path& dir,
                             const std::map<std::string, std::string>& tools) {
  // Looked up before the switch, so "ffmpeg" must be in `tools` for every media type, even those
  // whose branch doesn't use it.
  const std::string& ffmpeg = tools.at("ffmpeg");
  switch (p.media_type) {
    case MediaType::video:
      return e2e::make_test_clip(dir);
    case MediaType::gif: {
      // Noise dithered on a full palette: a GIF as one made from camera footage.
      const fs::path gif = dir / "sample.gif";
      // The stream is split because palettegen needs all 30 frames (10 a second for 3 seconds) to
      // make one palette, which paletteuse then applies to the second copy.
      TW_TRY(run_ok(ffmpeg, {"-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                             "testsrc2=size=320x180:rate=10:duration=3", "-filter_complex",
                             "[0:v]noise=alls=12:allf=t,split[a][b];[a]palettegen[p];"
                             "[b][p]paletteuse=dither=sierra2_4a",
                             gif.string()}));
      return gif;
    }
    case MediaType::image: {
      const fs::path jpg = dir / "sample.jpg";
      TW_TRY(run_ok(ffmpeg, {"-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                             "testsrc2=size=1280x720:rate=1:duration=1", "-frames:v", "1", "-q:v",
                             "1", jpg.string()}));
      return jpg;
    }
    case MediaType::pdf: {
      // One page of 2 by 2 inches holding a 600 by 600 noise image (300 dpi), kept whole.
      const fs::path ps = dir / "sample.ps";
      // The stream is a temporary, so the file is flushed and closed at the end of this statement,
      // before Ghostscript reads it. A row is 600 pixels of 3 bytes, hence 1800; the page is 144
      // points, 2 inches at 72 points each, so 600 pixels across give 300 dpi.
      std::ofstream(ps) << "%!PS\n<< /PageSize [144 144] >> setpagedevice\n144 144 scale\n"
                           "/row 1800 string def\n600 600 8 [600 0 0 -600 0 600]\n"
                           "{ 0 1 1799 { row exch rand 256 mod put } for row } false 3 "
                           "colorimage\nshowpage\n";
      const fs::path pdf = dir / "sample.pdf";
      TW_TRY(run_ok(tools.at("ghostscript"),
                    {"-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pdfwrite",
                     "-dPDFSETTINGS=/prepress", "-sOutputFile=" + pdf.string(), ps.string()}));
      return pdf;
    }
  }
  // Each case returns, so only a value outside the listed types gets here.
  return fail("unknown media type");
}

}  // namespace tw::testing::content
