// The two test extensions, each through the bridge's hooks on a job's instance (prepared the way
// a job prepares it, its path variable stored in the variables table) and its stage through the
// process runner: the arguments it builds, the progress it reads, its exit verdict and, for the
// ffmpeg one, the file it writes. The ffmpeg tests need ffmpeg and ffprobe on PATH and fail
// naming the missing one.
#include "e2e/e2e_fixtures.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/thread_pool.hpp>

#include <cmath>
#include <filesystem>
#include <functional>

#include "features/ext/engine/execution_context.h"
#include "features/ext/engine/instance_test_support.h"
#include "features/ext/engine/iteration_records.h"
#include "features/ext/engine/js_extension.h"
#include "features/ext/jsbridge/hooks.h"
#include "features/ext/jsbridge/stage_stream.h"
#include "service/osexec/runner.h"

namespace tw::testing::e2e {
namespace {

namespace fs = std::filesystem;
namespace engine = features::ext::engine;
namespace jsbridge = features::ext::jsbridge;
using features::ext::storage::Extension;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using zodovud::js::ExtensionInstance;

// Puts a hook's answer on one line of JSON, so a table row can name the kind of answer and its
// percentage together. The percentage is a double, so zero reads as 0.0 in the expected text.
std::string text_of(const jsbridge::OnNewLineResult& r) {
  return wire::write_json(r);
}

// Holds the steps the tests share: load an extension from its code, build a job's instance for it,
// and run its single stage as a process. The hook tests stop after the instance and call one hook
// directly; the others go through `run_only_stage`.
class E2eExtensions : public engine::testing::InstanceFixture {
 protected:
  // The job instances' forwarders write into the fixture's database until they end.
  void TearDown() override {
    // The instances are locals of the test body, so they are already released when this runs and
    // the count can drop to zero. It has to come before the base teardown. EXPECT is used rather
    // than ASSERT so that the base teardown still happens after a failure.
    EXPECT_TRUE(forwarders_settle_at(0));
    InstanceFixture::TearDown();
  }

  // A function that returns a value cannot use ASSERT, so a load failure is recorded and an empty
  // Extension goes back. The test then carries on and may report further failures; the first one
  // is the cause.
  Extension load(std::string code) {
    auto extension = extension_from_code(std::move(code));
    EXPECT_TRUE(extension) << extension.error().debug_text();
    return extension ? *extension : Extension{};
  }

  // The job's instance as an iteration prepares it: forwarders on, variables resolved from the
  // stored values (none stored when `path` is empty).
  Result<std::shared_ptr<ExtensionInstance>> job_instance(const Extension& extension,
                                                          std::string_view variable,
                                                          const std::string& path,
                                                          const engine::JobParams& job) {
    // Skipping the store for an empty path is how a test asks for an instance whose variable has
    // no value.
    if (!path.empty())
      store_variable("value-1", stored_variable_entity(extension.name, variable, path));
    // Two steps, each of which can refuse. The settings are bound to the job's id and input path,
    // then moved into the instance, so they cannot be used again afterwards. An error from either
    // step reaches the caller as it is, which lets a test match its text.
    auto settings = await(engine::js_extension_new(engine::JobBinding{job.id, job.input_file_path},
                                                   context(), extension));
    if (!settings) return fail(std::move(settings).error());
    return await(engine::engine_build_execution_context(std::move(*settings), dir_.path().string(),
                                                        context(), extension, false, 0));
  }

  // What one run leaves to check. `args` is what the hook built and the process was started with,
  // `followed` holds the verdict, and `progress` keeps the percentages in the order the lines were
  // answered.
  struct StageRun {
    std::vector<std::string> args;
    jsbridge::FollowedStage followed;
    std::vector<double> progress;
  };

  // Everything a job's iteration does with its one stage: the executable and the stage through
  // the hooks, the arguments, the process, every line through `onNewLine`, the exit through
  // `onExit`.
  Result<StageRun> run_only_stage(const ExtensionInstance& instance, const engine::JobParams& job,
                                  const jsbridge::StageFiles& files) {
    // The same input goes to each hook that takes one, so the stages, the arguments and the line
    // answers all describe one job.
    const auto input = engine::job_input_params(job);
    auto executables = await(jsbridge::jsbridge_prepare_executables(instance));
    if (!executables) return fail(std::move(executables).error());
    auto stages = await(jsbridge::jsbridge_prepare_stages(instance, input));
    if (!stages) return fail(std::move(stages).error());
    // This also guards the `front()` below, which is undefined on an empty list.
    if (stages->stages.size() != 1) return fail("expected one stage");
    const jsbridge::Stage stage = stages->stages.front();
    // A stage names its executable by id only; the path to start comes from the other hook's map.
    // For the line-printing extension the stage `lines` refers to `tool`, and that key must exist
    // in the map.
    const auto executable = executables->find(stage.executable_id);
    if (executable == executables->end()) return fail("unknown executable " + stage.executable_id);

    // Declared before the callback that captures it by reference, and alive until following has
    // ended. Moving it into a narrower scope would leave the callback with a dangling reference.
    StageRun run;
    auto args = await(jsbridge::jsbridge_make_stage_args(instance, stage, input, files));
    if (!args) return fail(std::move(args).error());
    run.args = *args;
    auto started = service::osexec::executor_start_command(
        processes_.get_executor(), executable->second.absolute_path, run.args);
    if (!started) return fail(std::move(started).error());
    // Keeps determinate progress only. Other answers, such as a skipped line, add nothing, so the
    // size of the series is the number of lines that gave a percentage and not the number of lines
    // printed.
    std::function<void(const jsbridge::OnNewLineResult&)> on_line =
        [&run](const jsbridge::OnNewLineResult& r) {
          if (auto* p = std::get_if<engine::OnNewLineProgress>(&r))
            run.progress.push_back(p->percentage);
        };
    // Returns once the stage has been followed to its verdict, so the series is read only after
    // the last callback. A failing tool is not an error here: exit code 3 still gives a successful
    // Result whose verdict has type `error`. The Result fails only when following itself does.
    auto followed = await(
        jsbridge::jsbridge_follow_stage(instance, stage, input, files, started->output, on_line));
    if (!followed) return fail(std::move(followed).error());
    run.followed = *followed;
    return run;
  }

  // Runs the started processes' work. As a fixture member it outlives each run made in a test
  // body, and its destructor stops and joins the threads before the base fixture's members are
  // destroyed.
  boost::asio::thread_pool processes_{2};
};

// --- both extensions --------------------------------------------------------------------------

TEST_F(E2eExtensions, EachDeclaresItsPathVariableWithoutADefaultSoARunWithoutItFails) {
  struct Case {
    std::string code;
    std::string_view name, variable;
  } cases[] = {{ffmpeg_video_extension_code(), kFfmpegExtensionName, kFfmpegPathVariable},
               {tool_lines_extension_code(), kToolExtensionName, kToolPathVariable}};
  for (const auto& c : cases) {
    const Extension extension = load(c.code);
    EXPECT_EQ(extension.name, c.name);
    ASSERT_EQ(extension.variables.size(), 1u) << c.name;
    // `at` throws if the one declared variable has another name, which gtest reports as a failure
    // of the test.
    const auto& spec = extension.variables.at(std::string(c.variable));
    ASSERT_TRUE(std::holds_alternative<jsbridge::ExternalVariable>(spec)) << c.name;
    EXPECT_TRUE(std::get<jsbridge::ExternalVariable>(spec).default_value.value.is_null());

    // No stored value: the job's instance is refused instead of running whatever is on PATH.
    const auto job = hook_job_params("nothing-stored", "/in/a.mp4", "/out", "a", nullptr);
    // The empty path means nothing is stored, and with a null default there is nothing to fall
    // back on.
    auto instance = job_instance(extension, c.variable, "", job);
    ASSERT_FALSE(instance) << c.name;
    EXPECT_THAT(instance.error().debug_text(),
                HasSubstr(fmt::format("variables-storage-no-value-for-variable extension={} "
                                      "variable={}",
                                      c.name, c.variable)));
  }
}

// --- the line-printing extension --------------------------------------------------------------

TEST_F(E2eExtensions, ToolLinesRunsTheStoredToolAndEveryLineIsProgressInOrderTo100) {
  const Extension extension = load(tool_lines_extension_code());
  const auto job = hook_job_params("lines", "/in/a.mp4", "/out", "a", {{"lines", 500}});
  auto instance = job_instance(extension, kToolPathVariable, test_tool_path(), job);
  ASSERT_TRUE(instance) << instance.error().debug_text();

  // Asked here for the exact text; `run_only_stage` asks the same instance again for its own use.
  // The empty `files` object means this stage declares no output file.
  auto stages = await(jsbridge::jsbridge_prepare_stages(**instance, engine::job_input_params(job)));
  ASSERT_TRUE(stages) << stages.error().debug_text();
  EXPECT_EQ(wire::write_json(*stages),
            R"({"stages":[{"id":"lines","executableId":"tool"}],"files":{}})");

  // The input path need not exist, since the arguments checked below do not contain it.
  auto run = run_only_stage(**instance, job, {{"input", job.input_file_path}});
  ASSERT_TRUE(run) << run.error().debug_text();
  EXPECT_THAT(run->args, ElementsAre("lines:500:progress=", "exit:0"));
  // The count is checked apart from the shape, because the shape alone would not notice lost
  // lines: a series of just 0 and 100 passes `progress_series_problem`.
  EXPECT_EQ(run->progress.size(), 500u);
  EXPECT_EQ(progress_series_problem(run->progress), "");
  EXPECT_EQ(wire::write_json(run->followed.verdict), R"({"type":"complete"})");
  EXPECT_FALSE(run->followed.killed);
}

TEST_F(E2eExtensions, ToolLinesFailsItsStageWhenTheToolExitsWithAnythingButZero) {
  const Extension extension = load(tool_lines_extension_code());
  const auto job =
      hook_job_params("exit", "/in/a.mp4", "/out", "a", {{"lines", 3}, {"exitCode", 3}});
  auto instance = job_instance(extension, kToolPathVariable, test_tool_path(), job);
  ASSERT_TRUE(instance) << instance.error().debug_text();
  // No files are passed, as this extension's arguments come from the presets `lines` and
  // `exitCode`.
  auto run = run_only_stage(**instance, job, {});
  ASSERT_TRUE(run) << run.error().debug_text();
  // Three lines spread evenly from 0 to 100, so the middle one is 50. These values are exact as
  // doubles, which makes plain equality fine. Progress reaching 100 does not make the stage a
  // success; the exit code decides that below.
  EXPECT_EQ(run->progress, (std::vector<double>{0, 50, 100}));
  // The exit is written as JSON inside the message string, hence the escaped quotes.
  EXPECT_EQ(wire::write_json(run->followed.verdict),
            R"({"type":"error","error":"tool failed: {\"type\":\"code\",\"code\":3}"})");
}

// --- the ffmpeg extension, hooks only -----------------------------------------------------------

TEST_F(E2eExtensions, FfmpegComesFromTheStoredVariableWithOneMp4OutputNamedByTheJob) {
  const Extension extension = load(ffmpeg_video_extension_code());
  const auto job =
      hook_job_params("hooks", "/in/clip.mp4", "/out", "clip-small", video_presets("medium"));
  // A made-up path will do, because the hook only hands it back as text beside the health check's
  // description.
  auto instance = job_instance(extension, kFfmpegPathVariable, "/opt/ff/bin/ffmpeg", job);
  ASSERT_TRUE(instance) << instance.error().debug_text();

  auto executables = await(jsbridge::jsbridge_prepare_executables(**instance));
  ASSERT_TRUE(executables) << executables.error().debug_text();
  EXPECT_EQ(wire::write_json(*executables),
            R"({"ffmpeg":{"absolutePath":"/opt/ff/bin/ffmpeg","healthcheck":{"exitCode":0,)"
            R"("args":["-version"],"combinedOutputRegex":"^ffmpeg version"}}})");
  auto stages = await(jsbridge::jsbridge_prepare_stages(**instance, engine::job_input_params(job)));
  ASSERT_TRUE(stages) << stages.error().debug_text();
  // The output's name is the job's `clip-small` plus `.mp4`, not the input's `clip`. The key
  // `video` is the one under which the argument tests pass the output path.
  EXPECT_EQ(wire::write_json(*stages),
            R"({"stages":[{"id":"encode","executableId":"ffmpeg"}],)"
            R"("files":{"video":{"type":"output","nameWithExtension":"clip-small.mp4"}}})");
}

TEST_F(E2eExtensions, FfmpegTakesVideoFilesByTheirExtensionInAnyCase) {
  const Extension extension = load(ffmpeg_video_extension_code());
  auto instance = job_instance(extension, kFfmpegPathVariable, "/usr/bin/ffmpeg",
                               hook_job_params("check", "/in/a.mp4", "/out", "a", nullptr));
  ASSERT_TRUE(instance) << instance.error().debug_text();
  // The leading dot and the letter case do not matter, as `.MOV` shows. The media type counts as
  // well: `mp4` is refused when the file is given as an image.
  struct Case {
    const char* extension;
    features::common::MediaType media_type;
    bool supported;
  } cases[] = {
      {"mp4", features::common::MediaType::video, true},
      {".MOV", features::common::MediaType::video, true},
      {"mkv", features::common::MediaType::video, true},
      {"png", features::common::MediaType::video, false},
      {"mp4", features::common::MediaType::image, false},
  };
  for (const auto& c : cases) {
    // Built afresh for each row, so one row's changes cannot reach the next. The path stays
    // `/in/a.mp4` even in the `png` row, which shows that the answer follows the extension
    // parameter and not the path.
    auto job = hook_job_params("check", "/in/a.mp4", "/out", "a", nullptr);
    job.media_type = c.media_type;
    job.files_params.input_file_extension = c.extension;
    auto supported = await(jsbridge::jsbridge_check_extension_supports_file(
        **instance, engine::job_input_params(job), job.files_params));
    ASSERT_TRUE(supported) << supported.error().debug_text();
    EXPECT_EQ(*supported, c.supported) << c.extension;
  }
}

TEST_F(E2eExtensions, FfmpegArgumentsMapTheQualityAndWriteProgressToTheOutputPath) {
  const Extension extension = load(ffmpeg_video_extension_code());
  // Written by hand with the same ids the stages hook returns, so the arguments can be tested on
  // their own.
  const jsbridge::Stage stage{"encode", "ffmpeg"};
  const jsbridge::StageFiles files{{"input", "/in/clip.mp4"}, {"video", "/tmp/x/out.mp4"}};
  // The CRF goes up by 5 for each step down in quality: 18, 23, 28, 33. Without presets the result
  // is that of "original". So it is for a bare `quality` key: "low" there gives 18 and not 33,
  // because the value is not read from that place.
  struct Case {
    nlohmann::json presets;
    std::vector<std::string> codec;  // what stands between the input and the audio codec
  } cases[] = {
      {video_presets("original"), {"libx264", "-preset", "veryfast", "-crf", "18"}},
      {video_presets("high"), {"libx264", "-preset", "veryfast", "-crf", "23"}},
      {video_presets("medium"), {"libx264", "-preset", "veryfast", "-crf", "28"}},
      {video_presets("low"), {"libx264", "-preset", "veryfast", "-crf", "33"}},
      {nlohmann::json::object(), {"libx264", "-preset", "veryfast", "-crf", "18"}},
      {{{"quality", "low"}}, {"libx264", "-preset", "veryfast", "-crf", "18"}},
      // The switch changes "original" only, so a retry at a lower quality is an ordinary encode.
      {video_presets("original", true), {"libx264", "-preset", "ultrafast", "-qp", "0"}},
      {video_presets("high", true), {"libx264", "-preset", "veryfast", "-crf", "23"}},
  };
  // Made once with null presets. Each row's presets arrive with the call, so nothing from the
  // instance's own job may decide the quality.
  auto instance = job_instance(extension, kFfmpegPathVariable, "/usr/bin/ffmpeg",
                               hook_job_params("args", "/in/clip.mp4", "/out", "o", nullptr));
  ASSERT_TRUE(instance) << instance.error().debug_text();
  for (const auto& c : cases) {
    const auto job = hook_job_params("args", "/in/clip.mp4", "/out", "o", c.presets);
    auto args = await(jsbridge::jsbridge_make_stage_args(**instance, stage,
                                                         engine::job_input_params(job), files));
    ASSERT_TRUE(args) << args.error().debug_text();
    // Joined into one text so that a substring checks both the values and their order: input,
    // `-c:v`, then the codec options, with nothing in between.
    const std::string text = fmt::format("{}", fmt::join(*args, " "));
    EXPECT_THAT(text,
                HasSubstr("-i /in/clip.mp4 -c:v " + fmt::format("{}", fmt::join(c.codec, " "))))
        << c.presets.dump();
    // This makes ffmpeg write its `key=value` progress lines to standard output, where the line
    // hook looks for them. `-nostats` turns off the usual running statistics.
    EXPECT_THAT(text, HasSubstr("-progress pipe:1")) << c.presets.dump();
    EXPECT_THAT(text, HasSubstr("-nostats")) << c.presets.dump();
    EXPECT_EQ(args->back(), "/tmp/x/out.mp4");
  }

  // A missing quality falls back to "original", but an unknown one is refused, with the name in
  // the error, instead of quietly encoding at some default.
  const auto unknown = hook_job_params("args", "/in/clip.mp4", "/out", "o", video_presets("ultra"));
  auto refused = await(jsbridge::jsbridge_make_stage_args(
      **instance, stage, engine::job_input_params(unknown), files));
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().debug_text(), HasSubstr("unknown quality ultra"));
}

TEST_F(E2eExtensions, FfmpegProgressIsTheOutputTimeAgainstTheDurationOnStandardError) {
  const Extension extension = load(ffmpeg_video_extension_code());
  const auto job = hook_job_params("lines", "/in/clip.mp4", "/out", "o", video_presets("low"));
  auto instance = job_instance(extension, kFfmpegPathVariable, "/usr/bin/ffmpeg", job);
  ASSERT_TRUE(instance) << instance.error().debug_text();
  const auto input = engine::job_input_params(job);
  // The rows run in order on one instance and depend on each other, because the duration seen on
  // standard error is remembered. Before it the output time gives indeterminate progress. After 4
  // s is known, 1000000 microseconds is 25%. `out_time_ms` also counts microseconds, so 3000000 is
  // 75%. Results are clamped: -5000 gives 0, and 4100000, which would be 102.5, gives 100. Had the
  // later 1 s duration been taken, the next row would read 100 and not 75.
  struct Line {
    bool on_stderr;
    const char* text;
    const char* expected;
  } lines[] = {
      {false, "out_time_us=1000000", R"({"type":"progressIndeterminate"})"},
      {true, "Input #0, mov,mp4,m4a,3gp,3g2,mj2, from '/in/clip.mp4':", R"({"type":"skip"})"},
      {true, "  Duration: 00:00:04.00, start: 0.000000, bitrate: 566 kb/s",
       R"({"type":"progress","percentage":0.0})"},
      {false, "frame=30", R"({"type":"skip"})"},
      {false, "out_time_us=-5000", R"({"type":"progress","percentage":0.0})"},
      {false, "out_time_us=1000000", R"({"type":"progress","percentage":25.0})"},
      {false, "out_time_ms=3000000", R"({"type":"progress","percentage":75.0})"},
      {false, "out_time=00:00:03.000000", R"({"type":"skip"})"},
      {false, "out_time_us=N/A", R"({"type":"skip"})"},
      // Another duration (of the output's dump, say) does not move the reference.
      {true, "  Duration: 00:00:01.00, start: 0.000000", R"({"type":"skip"})"},
      {false, "out_time_us=3000000", R"({"type":"progress","percentage":75.0})"},
      {false, "out_time_us=4100000", R"({"type":"progress","percentage":100.0})"},
      {false, "progress=continue", R"({"type":"skip"})"},
      {false, "progress=end", R"({"type":"progress","percentage":100.0})"},
  };
  const jsbridge::Stage stage{"encode", "ffmpeg"};
  for (const auto& line : lines) {
    // The wrapper type is what tells the hook which stream a line came from; the text itself
    // carries no mark of it.
    jsbridge::ProcessOutput output =
        line.on_stderr ? jsbridge::ProcessOutput(jsbridge::ProcessStderr{line.text})
                       : jsbridge::ProcessOutput(jsbridge::ProcessStdout{line.text});
    auto r = await(jsbridge::jsbridge_on_new_line(output, **instance, stage, input, {}));
    ASSERT_TRUE(r) << r.error().debug_text();
    EXPECT_EQ(text_of(*r), line.expected) << line.text;
  }
}

TEST_F(E2eExtensions, FfmpegCompletesOnlyOnExitCodeZero) {
  const Extension extension = load(ffmpeg_video_extension_code());
  const auto job = hook_job_params("exit", "/in/clip.mp4", "/out", "o", video_presets("low"));
  auto instance = job_instance(extension, kFfmpegPathVariable, "/usr/bin/ffmpeg", job);
  ASSERT_TRUE(instance) << instance.error().debug_text();
  using service::osexec::ExitCode;
  using service::osexec::ExitError;
  // A code other than zero is a failure whether positive or negative. `ExitError` stands for an
  // exit without a code, and its text ends up in the verdict's message.
  struct Case {
    service::osexec::ExitOutput exit;
    const char* expected;
  } cases[] = {
      {ExitCode{0}, R"({"type":"complete"})"},
      {ExitCode{1}, R"({"type":"error","error":"ffmpeg failed: {\"type\":\"code\",\"code\":1}"})"},
      {ExitCode{-9},
       R"({"type":"error","error":"ffmpeg failed: {\"type\":\"code\",\"code\":-9}"})"},
      {ExitError{"wait failed"},
       R"({"type":"error","error":"ffmpeg failed: {\"type\":\"error\",\"error\":\"wait failed\"}"})"},
  };
  for (const auto& c : cases) {
    // No line has been fed to this instance, so the verdict must not depend on a duration or on
    // progress seen earlier.
    auto r = await(jsbridge::jsbridge_on_exit(c.exit, **instance, {"encode", "ffmpeg"},
                                              engine::job_input_params(job), {}));
    ASSERT_TRUE(r) << r.error().debug_text();
    EXPECT_EQ(wire::write_json(*r), c.expected);
  }
}

// --- the ffmpeg extension on a real clip
// ----------------------------------------------------------

TEST_F(E2eExtensions, FfmpegEncodesTheClipKeepingItsDurationSmallerAtMediumLargerWhenForced) {
  // Looked up first, so a machine without ffmpeg fails here with its name and not later inside the
  // clip's making.
  auto ffmpeg = find_executable("ffmpeg");
  ASSERT_TRUE(ffmpeg) << ffmpeg.error().debug_text();
  auto clip = make_test_clip(dir_.path());
  ASSERT_TRUE(clip) << clip.error().debug_text();
  auto input_seconds = probe_duration_seconds(*clip);
  ASSERT_TRUE(input_seconds) << input_seconds.error().debug_text();
  EXPECT_NEAR(*input_seconds, 5.0, 0.05);
  // Sizes are compared with the input's and not with fixed numbers, which would shift with the
  // encoder's build.
  const auto input_size = fs::file_size(*clip);

  const Extension extension = load(ffmpeg_video_extension_code());
  struct Case {
    const char* name;
    nlohmann::json presets;
    bool larger;
  } cases[] = {
      {"medium", video_presets("medium"), false},
      {"forced-original", video_presets("original", true), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own directory because both write a file called `clip-small.mp4`; in a
    // shared one the second run would meet the first one's output.
    const fs::path out_dir = dir_.path() / c.name;
    fs::create_directories(out_dir);
    const auto job = hook_job_params(c.name, *clip, out_dir, "clip-small", c.presets);
    auto instance = job_instance(extension, kFfmpegPathVariable, *ffmpeg, job);
    ASSERT_TRUE(instance) << instance.error().debug_text();
    // The test chooses this path and passes it as `video`; the stage's arguments end with it, so
    // this is where the file must appear.
    const fs::path output = out_dir / "clip-small.mp4";
    auto run = run_only_stage(**instance, job, {{"input", clip->string()}, {"video", output}});
    ASSERT_TRUE(run) << run.error().debug_text();

    EXPECT_EQ(wire::write_json(run->followed.verdict), R"({"type":"complete"})");
    // The real encoder's lines must meet the same rules as the printed ones: start at 0, never
    // fall, end at 100. The whole series is printed on failure.
    EXPECT_EQ(progress_series_problem(run->progress), "")
        << ::testing::PrintToString(run->progress);
    // Checked first because `file_size` throws when the file does not exist.
    ASSERT_TRUE(fs::exists(output));
    const auto output_size = fs::file_size(output);
    // CRF 28 should shrink the clip, while the forced "original" with `-preset ultrafast -qp 0`
    // should grow it. The two directions together show that the presets reached the encoder.
    if (c.larger) {
      EXPECT_GT(output_size, input_size);
    } else {
      EXPECT_LT(output_size, input_size);
    }
    auto output_seconds = probe_duration_seconds(output);
    ASSERT_TRUE(output_seconds) << output_seconds.error().debug_text();
    // Compared with the measured input duration, not with 5.0, so the clip's own small deviation
    // does not eat into the tolerance.
    EXPECT_NEAR(*output_seconds, *input_seconds, 0.1);
  }
}

TEST(E2eFixtures, AProgressSeriesMustStartAt0NeverFallAndEndAt100) {
  // An empty text means the series is good; otherwise it names the problem, with positions counted
  // from 0. Equal neighbours are allowed. In {0, 150, 100} the range problem at 1 is reported, not
  // the fall that follows it. NaN compares false with everything, so a test of only "below 0 or
  // above 100" would let it through; its row keeps the range check strict.
  struct Case {
    std::vector<double> series;
    const char* problem;
  } cases[] = {
      {{0, 0, 40.5, 100, 100}, ""},
      {{0, 100}, ""},
      {{}, "no progress at all"},
      {{5, 100}, "starts at 5, not 0"},
      {{0, 99}, "ends at 99, not 100"},
      {{0, 60, 50, 100}, "goes down from 60 to 50 at 2"},
      {{0, 150, 100}, "value 150 at 1 is outside 0..100"},
      {{0, NAN, 100}, "value nan at 1 is outside 0..100"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(progress_series_problem(c.series), c.problem) << ::testing::PrintToString(c.series);
}

}  // namespace
}  // namespace tw::testing::e2e
