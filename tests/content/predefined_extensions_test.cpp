// The four predefined extensions of content/, as the builder publishes them, through the real
// JavaScript host and bridge: the records the catalogue builds from their code, which files each
// takes, the arguments they build, the progress and verdicts they read from their tool; and each
// compressing a sample made here through the job task with the tools unpacked from the built
// archives.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "content/predefined_samples.h"
#include "content/shared_content.h"
#include "e2e/e2e_engine.h"
#include "e2e/e2e_fixtures.h"
#include "features/ext/engine/execution_context.h"
#include "features/ext/engine/instance_test_support.h"
#include "features/ext/engine/iteration_records.h"
#include "features/ext/engine/js_extension.h"
#include "features/ext/jsbridge/hooks.h"
#include "features/ext/storage/extension_from_code.h"
#include "service/sql/test_support.h"
#include "utils/wire/writer.h"

namespace tw::testing::content {
namespace {

namespace fs = std::filesystem;
namespace engine = features::ext::engine;
namespace jsbridge = features::ext::jsbridge;
namespace storage = features::ext::storage;
using features::common::MediaType;
using ::testing::Contains;
using ::testing::HasSubstr;
using zodovud::js::ExtensionInstance;

// --- the hooks, with the tools' paths made up ---------------------------------------------------

class PredefinedExtensionHooks : public engine::testing::InstanceFixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(InstanceFixture::SetUp());
    ASSERT_EQ(shared_content().error, "");
    store_manifest(shared_content().manifest.js_platform);
    tools_->paths = {{"ffmpeg", "/opt/tools/ffmpeg/bin/ffmpeg"},
                     {"ghostscript", "/opt/tools/ghostscript/bin/gs"}};
  }
  void TearDown() override {
    EXPECT_TRUE(forwarders_settle_at(0));
    InstanceFixture::TearDown();
  }

  Result<storage::Extension> from_code(const Predefined& p) {
    return await(storage::ext_store_extension_from_code(
        built_module(shared_content().built, p.name), *extension_store_,
        zodovud::config::JsSettingsConfig{33'554'432, 262'144, 1'048'576}, "predefined",
        storage::ExtensionKind::embedded_predefined, std::nullopt));
  }

  // The instance a job's iteration prepares for the extension.
  std::shared_ptr<ExtensionInstance> job_instance(const Predefined& p,
                                                  const engine::JobParams& job) {
    auto extension = from_code(p);
    EXPECT_TRUE(extension) << extension.error().debug_text();
    if (!extension) return nullptr;
    auto settings = await(engine::js_extension_new(engine::JobBinding{job.id, job.input_file_path},
                                                   context(), *extension));
    EXPECT_TRUE(settings) << settings.error().debug_text();
    if (!settings) return nullptr;
    auto instance = await(engine::engine_build_execution_context(
        std::move(*settings), dir_.path().string(), context(), *extension, false, 0));
    EXPECT_TRUE(instance) << instance.error().debug_text();
    return instance ? *instance : nullptr;
  }

  // The stage that writes the output, the last. The stages before it (the video's reading of
  // its input) hear the banner of a 5-second 640x360 clip with sound first, as in a job.
  jsbridge::Stage encode_stage(const ExtensionInstance& instance, const engine::JobParams& job) {
    const auto input = engine::job_input_params(job);
    auto stages = await(jsbridge::jsbridge_prepare_stages(instance, input));
    EXPECT_TRUE(stages) << stages.error().debug_text();
    if (!stages || stages->stages.empty()) {
      ADD_FAILURE() << "expected a stage";
      return {};
    }
    for (std::size_t i = 0; i + 1 < stages->stages.size(); ++i) {
      for (const char* line :
           {"Input #0, mov,mp4,m4a,3gp,3g2,mj2, from '/in/a.mp4':",
            "  Duration: 00:00:05.00, start: 0.000000, bitrate: 1205 kb/s",
            "  Stream #0:0[0x1](und): Video: mpeg4 (Simple Profile), yuv420p, 640x360 [SAR 1:1 "
            "DAR 16:9], 1071 kb/s, 30 fps, 30 tbr, 15360 tbn (default)",
            "  Stream #0:1[0x2](und): Audio: aac (LC), 44100 Hz, stereo, fltp, 128 kb/s"}) {
        auto r = await(jsbridge::jsbridge_on_new_line(jsbridge::ProcessStderr{line}, instance,
                                                      stages->stages[i], input, {}));
        EXPECT_TRUE(r) << r.error().debug_text();
      }
      auto exit = await(jsbridge::jsbridge_on_exit(service::osexec::ExitCode{0}, instance,
                                                   stages->stages[i], input, {}));
      EXPECT_TRUE(exit) << exit.error().debug_text();
    }
    return stages->stages.back();
  }
};

TEST_F(PredefinedExtensionHooks, EachModuleBecomesAPredefinedExtensionEmbeddingOnlyItsTool) {
  for (const Predefined& p : kPredefined) {
    auto extension = from_code(p);
    ASSERT_TRUE(extension) << p.name << ": " << extension.error().debug_text();
    EXPECT_EQ(extension->name, p.name);
    EXPECT_TRUE(jsbridge::extension_name_validate(extension->name)) << p.name;
    EXPECT_EQ(extension->kind, storage::ExtensionKind::embedded_predefined);
    EXPECT_EQ(extension->version, 1u);
    EXPECT_EQ(extension->supported_media_type, p.media_type) << p.name;
    ASSERT_EQ(extension->variables.size(), 1u) << p.name;
    const auto& [name, spec] = *extension->variables.begin();
    EXPECT_EQ(name, p.variable);
    const auto* embedded = std::get_if<jsbridge::EmbeddedDependencyExecutableVariable>(&spec);
    ASSERT_NE(embedded, nullptr) << p.name;
    EXPECT_EQ(embedded->dependency_name, p.tool);
  }
}

TEST_F(PredefinedExtensionHooks, EachFileIsTakenByItsOwnExtensionOnly) {
  std::map<std::string, std::shared_ptr<ExtensionInstance>> instances;
  for (const Predefined& p : kPredefined) {
    instances[p.name] = job_instance(p, job_on(p, "/in/sample.mp4", "/out", "sample"));
    ASSERT_NE(instances[p.name], nullptr) << p.name;
  }
  struct Case {
    const char* file;
    const char* owner;  // empty: none takes it
  } cases[] = {{"/in/a.mp4", "video-optimizer"},
               {"/in/a.MOV", "video-optimizer"},
               {"/in/a.mp3", "video-optimizer"},
               {"/in/a.WAV", "video-optimizer"},
               {"/in/a.flac", "video-optimizer"},
               {"/in/a.png", "images-optimizer"},
               {"/in/a.WEBP", "images-optimizer"},
               {"/in/a.gif", "gif-optimizer"},
               {"/in/a.PDF", "pdf-optimizer"},
               {"/in/a.txt", ""},
               {"/in/README", ""}};
  for (const Case& c : cases) {
    for (const Predefined& p : kPredefined) {
      const auto job = job_on(p, c.file, "/out", "a");
      auto taken = await(jsbridge::jsbridge_check_extension_supports_file(
          *instances[p.name], engine::job_input_params(job), job.files_params));
      ASSERT_TRUE(taken) << taken.error().debug_text();
      EXPECT_EQ(*taken, std::string_view(c.owner) == p.name) << c.file << " by " << p.name;
    }
  }
}

TEST_F(PredefinedExtensionHooks, ExecutablesAreTheEmbeddedToolsWithTheManifestsHealthChecks) {
  const auto& tools = shared_content().manifest.dependencies_sideloaded.at("linux-x64").executables;
  for (const Predefined& p : kPredefined) {
    auto instance = job_instance(p, job_on(p, "/in/a.mp4", "/out", "a"));
    ASSERT_NE(instance, nullptr);
    auto executables = await(jsbridge::jsbridge_prepare_executables(*instance));
    ASSERT_TRUE(executables) << executables.error().debug_text();
    ASSERT_EQ(executables->size(), 1u);
    const jsbridge::ExecutableSpec& spec = executables->begin()->second;
    EXPECT_EQ(spec.absolute_path, tools_->paths.at(p.tool));
    const auto tool =
        std::find_if(tools.begin(), tools.end(), [&](const auto& t) { return t.name == p.tool; });
    ASSERT_NE(tool, tools.end());
    EXPECT_EQ(spec.healthcheck.args, tool->healthcheck.args) << p.name;
    EXPECT_EQ(spec.healthcheck.exit_code, tool->healthcheck.exit_code) << p.name;
    EXPECT_EQ(spec.healthcheck.combined_output_regex, tool->healthcheck.combined_output_regex);
  }
}

TEST_F(PredefinedExtensionHooks, StageArgumentsCarryThePreparedPathsWhole) {
  for (const Predefined& p : kPredefined) {
    const fs::path input = std::string("/in/my \"best\" it's/a b.") + p.sample_extension;
    const auto job = job_on(p, input, "/out/x y", "a b");
    auto instance = job_instance(p, job);
    ASSERT_NE(instance, nullptr);
    const std::string output = std::string("/out/x y/it's \"a\" b.") + p.sample_extension;
    auto args = await(jsbridge::jsbridge_make_stage_args(*instance, encode_stage(*instance, job),
                                                         engine::job_input_params(job),
                                                         {{p.output_key, output}}));
    ASSERT_TRUE(args) << args.error().debug_text();
    EXPECT_THAT(*args, Contains(input.string())) << p.name;
    if (p.media_type == MediaType::pdf)
      EXPECT_THAT(*args, Contains("-sOutputFile=" + output));
    else
      EXPECT_EQ(args->back(), output) << p.name;
  }
}

TEST_F(PredefinedExtensionHooks, APercentSignInThePdfOutputIsNotAPageFormat) {
  const Predefined& pdf = kPredefined[3];
  const auto job = job_on(pdf, "/in/a.pdf", "/out", "a");
  auto instance = job_instance(pdf, job);
  ASSERT_NE(instance, nullptr);
  auto args = await(jsbridge::jsbridge_make_stage_args(*instance, encode_stage(*instance, job),
                                                       engine::job_input_params(job),
                                                       {{"pdf", "/out/100% %d.pdf"}}));
  ASSERT_TRUE(args) << args.error().debug_text();
  EXPECT_THAT(*args, Contains("-sOutputFile=/out/100%% %%d.pdf"));
  EXPECT_THAT(*args, Contains("-dSAFER"));
}

TEST_F(PredefinedExtensionHooks, QualitiesPickTheirSettings) {
  struct Case {
    int extension;
    const char* file;
    const char* quality;
    std::vector<std::string> expected;  // consecutive arguments
  } cases[] = {
      {0, "/in/a.mp4", "high", {"-crf", "23"}},
      {0, "/in/a.mp4", "medium", {"-crf", "28"}},
      {0, "/in/a.mp4", "low", {"-crf", "32"}},
      {1, "/in/a.gif", "high", {"-filter_complex"}},
      {2, "/in/a.jpg", "high", {"-q:v", "3"}},
      {2, "/in/a.jpeg", "medium", {"-q:v", "6"}},
      {2, "/in/a.JPG", "low", {"-q:v", "10"}},
      {2, "/in/a.webp", "high", {"-quality", "85"}},
      {2, "/in/a.webp", "medium", {"-quality", "70"}},
      {2, "/in/a.webp", "low", {"-quality", "50"}},
      {3, "/in/a.pdf", "high", {"-dPDFSETTINGS=/printer"}},
      {3, "/in/a.pdf", "medium", {"-dPDFSETTINGS=/ebook"}},
      {3, "/in/a.pdf", "low", {"-dPDFSETTINGS=/screen"}},
  };
  for (const Case& c : cases) {
    const Predefined& p = kPredefined[c.extension];
    const auto job = job_on(p, c.file, "/out", "a", c.quality);
    auto instance = job_instance(p, job);
    ASSERT_NE(instance, nullptr);
    auto args = await(jsbridge::jsbridge_make_stage_args(*instance, encode_stage(*instance, job),
                                                         engine::job_input_params(job),
                                                         {{p.output_key, "/out/a"}}));
    ASSERT_TRUE(args) << args.error().debug_text();
    const auto at = std::search(args->begin(), args->end(), c.expected.begin(), c.expected.end());
    EXPECT_NE(at, args->end()) << c.file << " at " << c.quality << ": "
                               << ::testing::PrintToString(*args);
  }
  // The palette sizes of the GIF qualities.
  for (const auto& [quality, colours] :
       {std::pair{"high", "256"}, std::pair{"medium", "128"}, std::pair{"low", "64"}}) {
    const auto job = job_on(kPredefined[1], "/in/a.gif", "/out", "a", quality);
    auto instance = job_instance(kPredefined[1], job);
    ASSERT_NE(instance, nullptr);
    auto args = await(jsbridge::jsbridge_make_stage_args(
        *instance, encode_stage(*instance, job), engine::job_input_params(job), {{"gif", "/o"}}));
    ASSERT_TRUE(args) << args.error().debug_text();
    EXPECT_THAT(*args, Contains(HasSubstr(std::string("max_colors=") + colours)));
  }
}

TEST_F(PredefinedExtensionHooks, FfmpegProgressLinesRiseTo100) {
  for (const Predefined& p : {kPredefined[0], kPredefined[1]}) {
    const auto job = job_on(p, std::string("/in/a.") + p.sample_extension, "/out", "a");
    auto instance = job_instance(p, job);
    ASSERT_NE(instance, nullptr);
    const jsbridge::Stage stage = encode_stage(*instance, job);
    const jsbridge::ProcessOutput lines[] = {
        jsbridge::ProcessStderr{"Input #0, mov,mp4,m4a,3gp,3g2,mj2, from '/in/a.mp4':"},
        jsbridge::ProcessStderr{"  Duration: 00:00:05.00, start: 0.000000, bitrate: 1205 kb/s"},
        jsbridge::ProcessStdout{"frame=30"},
        jsbridge::ProcessStdout{"out_time_us=1000000"},
        jsbridge::ProcessStdout{"progress=continue"},
        jsbridge::ProcessStdout{"out_time_ms=2500000"},
        jsbridge::ProcessStdout{"out_time_us=5000000"},
        jsbridge::ProcessStdout{"progress=end"},
    };
    std::vector<double> progress;
    for (const auto& line : lines) {
      auto r = await(jsbridge::jsbridge_on_new_line(line, *instance, stage,
                                                    engine::job_input_params(job), {}));
      ASSERT_TRUE(r) << r.error().debug_text();
      if (const auto* pr = std::get_if<engine::OnNewLineProgress>(&*r))
        progress.push_back(pr->percentage);
    }
    EXPECT_EQ(progress, (std::vector<double>{0, 20, 50, 100, 100})) << p.name;
  }
}

// A target size takes two passes after the reading of the input, each with its own progress from
// 0 to 100 over the part a trim keeps, at the bit rate that fills the target over that part.
TEST_F(PredefinedExtensionHooks, VideoPassesReportTheirOwnShareOfTheTrimmedPart) {
  const Predefined& video = kPredefined[0];
  auto job = job_on(video, "/in/a.mp4", "/out", "a");
  job.files_params.input_file_size = 10'000'000;  // larger than the target
  job.presets_global = nlohmann::json::parse(R"({
      "quality": {"type": "target_file_size", "target_file_size": 400000},
      "trim": {"type": "start-end", "start": "00:00:01.000", "end": "00:00:03.000"}})");
  auto instance = job_instance(video, job);
  ASSERT_NE(instance, nullptr);
  const auto input = engine::job_input_params(job);
  auto stages = await(jsbridge::jsbridge_prepare_stages(*instance, input));
  ASSERT_TRUE(stages) << stages.error().debug_text();
  std::vector<std::string> ids;
  for (const auto& stage : stages->stages)
    ids.push_back(stage.id);
  ASSERT_EQ(ids, (std::vector<std::string>{"probe", "pass1", "pass2"}));
  EXPECT_EQ(encode_stage(*instance, job).id, "pass2");  // hears the 5-second banner

  for (std::size_t pass = 1; pass <= 2; ++pass) {
    SCOPED_TRACE(pass);
    const jsbridge::Stage& stage = stages->stages[pass];
    auto args = await(
        jsbridge::jsbridge_make_stage_args(*instance, stage, input, {{video.output_key, "/o"}}));
    ASSERT_TRUE(args) << args.error().debug_text();
    const auto at = [&](const std::vector<std::string>& run) {
      return std::search(args->begin(), args->end(), run.begin(), run.end()) != args->end();
    };
    EXPECT_TRUE(at({"-ss", "1.000", "-to", "3.000"})) << ::testing::PrintToString(*args);
    EXPECT_TRUE(at({"-pass", std::to_string(pass)})) << ::testing::PrintToString(*args);
    // 400 kB over 2 s, less the container's bytes and 128 kb/s of sound.
    const auto rate = std::find(args->begin(), args->end(), "-b:v");
    ASSERT_NE(rate, args->end());
    const int kbps = std::stoi(*std::next(rate));
    EXPECT_GT(kbps, 1300);
    EXPECT_LT(kbps, 1500);

    std::vector<double> progress;
    for (const jsbridge::ProcessOutput& line :
         {jsbridge::ProcessOutput(jsbridge::ProcessStderr{"Input #0, mov, from '/in/a.mp4':"}),
          jsbridge::ProcessOutput(jsbridge::ProcessStdout{"out_time_us=500000"}),
          jsbridge::ProcessOutput(jsbridge::ProcessStdout{"out_time_us=1000000"}),
          jsbridge::ProcessOutput(jsbridge::ProcessStdout{"progress=end"})}) {
      auto r = await(jsbridge::jsbridge_on_new_line(line, *instance, stage, input, {}));
      ASSERT_TRUE(r) << r.error().debug_text();
      if (const auto* p = std::get_if<engine::OnNewLineProgress>(&*r))
        progress.push_back(p->percentage);
    }
    EXPECT_EQ(progress, (std::vector<double>{0, 25, 50, 100}));
  }
}

TEST_F(PredefinedExtensionHooks, ExitZeroCompletesAndAnyOtherCarriesTheLastErrorLine) {
  for (const Predefined& p : kPredefined) {
    const auto job = job_on(p, std::string("/in/a.") + p.sample_extension, "/out", "a");
    const std::string tool = p.media_type == MediaType::pdf ? "ghostscript" : "ffmpeg";

    auto ok = job_instance(p, job);
    ASSERT_NE(ok, nullptr);
    const jsbridge::Stage stage = encode_stage(*ok, job);
    auto complete = await(jsbridge::jsbridge_on_exit(service::osexec::ExitCode{0}, *ok, stage,
                                                     engine::job_input_params(job), {}));
    ASSERT_TRUE(complete) << complete.error().debug_text();
    EXPECT_EQ(wire::write_json(*complete), R"({"type":"complete"})");

    auto failing = job_instance(p, job);
    ASSERT_NE(failing, nullptr);
    for (const char* line : {"starting", "/in/a: Invalid data found when processing input", ""}) {
      auto r = await(jsbridge::jsbridge_on_new_line(jsbridge::ProcessStderr{line}, *failing, stage,
                                                    engine::job_input_params(job), {}));
      ASSERT_TRUE(r) << r.error().debug_text();
    }
    auto error = await(jsbridge::jsbridge_on_exit(service::osexec::ExitCode{1}, *failing, stage,
                                                  engine::job_input_params(job), {}));
    ASSERT_TRUE(error) << error.error().debug_text();
    EXPECT_EQ(wire::write_json(*error),
              wire::write_json(engine::OnExitResult(engine::OnExitError{
                  tool + " failed: /in/a: Invalid data found when processing input"})))
        << p.name;
  }
}

// --- whole jobs with the built tools ------------------------------------------------------------

// Whether the output reads: ffprobe finds a stream in it, or ghostscript renders every page.
Result<void> readable(const Predefined& p, const fs::path& output,
                      const std::map<std::string, std::string>& tools) {
  if (p.media_type == MediaType::pdf)
    return run_ok(tools.at("ghostscript"),
                  {"-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=nullpage", "-dPDFSTOPONERROR",
                   output.string()});
  auto ffprobe = e2e::find_executable("ffprobe");
  if (!ffprobe) return fail(std::move(ffprobe).error());
  auto run = e2e::run_bare(*ffprobe, {"-v", "error", "-show_streams", output.string()});
  if (!run) return fail(std::move(run).error());
  if (run->exit != service::osexec::ExitOutput(service::osexec::ExitCode{0}) ||
      run->stdout_lines == 0 || run->stderr_lines != 0)
    return fail("ffprobe cannot read " + output.string());
  return {};
}

class PredefinedExtensionJobs : public ::testing::TestWithParam<Predefined> {
 protected:
  service::sql::testing::TempDir dir_{"predefined-jobs"};
};

TEST_P(PredefinedExtensionJobs, CompressTheirSampleWithTheBuiltTools) {
  const Predefined& p = GetParam();
  const SharedContent& content = shared_content();
  ASSERT_EQ(content.error, "");
  auto sample = make_sample(p, dir_.path(), content.tools);
  ASSERT_TRUE(sample) << sample.error().debug_text();

  auto harness = e2e::EngineHarness::create(dir_.path() / "engine");
  ASSERT_TRUE(harness) << harness.error().debug_text();
  for (const auto& [name, path] : content.tools)
    (*harness)->set_tool_path(name, path);
  auto stored = (*harness)->store_manifest(
      {{"js_platform", wire::write_json(content.manifest.js_platform)},
       {"media_types_mapping", wire::write_json(content.manifest.media_types_mapping)}});
  ASSERT_TRUE(stored) << stored.error().debug_text();
  auto extension = e2e::extension_from_code(built_module(content.built, p.name));
  ASSERT_TRUE(extension) << extension.error().debug_text();
  extension->kind = storage::ExtensionKind::embedded_predefined;

  const fs::path out_dir = dir_.path() / "out";
  const auto job = job_on(p, *sample, out_dir, "sample-small");
  auto ran = (*harness)->run_job(
      e2e::own_output(job.id, *sample, out_dir, "sample-small", e2e::video_presets("medium")),
      *extension);
  ASSERT_TRUE(ran) << ran.error().debug_text();

  auto state = (*harness)->job_state(job.id);
  ASSERT_TRUE(state);
  const auto* completed =
      std::get_if<engine::JobCompleted>(&static_cast<engine::Job::variant&>(*state));
  const auto* error = std::get_if<engine::JobError>(&static_cast<engine::Job::variant&>(*state));
  ASSERT_NE(completed, nullptr) << (error ? error->error : "not completed");
  ASSERT_TRUE(completed->shared_values && completed->shared_values->output_files);
  ASSERT_EQ(completed->shared_values->output_files->size(), 1u);
  const fs::path output = completed->shared_values->output_files->front().path;
  EXPECT_EQ(output, out_dir / (std::string("sample-small.") + p.sample_extension));
  ASSERT_TRUE(fs::exists(output));
  EXPECT_LT(fs::file_size(output), fs::file_size(*sample));
  auto reads = readable(p, output, content.tools);
  EXPECT_TRUE(reads) << reads.error().debug_text();
  if (p.media_type == MediaType::video) {
    auto in = e2e::probe_duration_seconds(*sample);
    auto out = e2e::probe_duration_seconds(output);
    ASSERT_TRUE(in && out);
    EXPECT_NEAR(*out, *in, 0.1);
    auto events = (*harness)->events(job.id);
    ASSERT_TRUE(events);
    EXPECT_EQ(e2e::progress_series_problem(e2e::job_progress_series(*events, "encode")), "");
  }
}

INSTANTIATE_TEST_SUITE_P(EachExtension, PredefinedExtensionJobs, ::testing::ValuesIn(kPredefined),
                         [](const auto& info) {
                           std::string name = info.param.name;
                           std::erase(name, '-');
                           return name;
                         });

}  // namespace
}  // namespace tw::testing::content
