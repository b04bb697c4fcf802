#include "features/ext/engine/validator/validator.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "features/ext/engine/fakes_test_support.h"
#include "features/ext/engine/instance_test_support.h"
#include "support/test_paths.h"

namespace tw::features::ext::engine {
namespace {

namespace fs = std::filesystem;

// The hooks of a well-formed video extension; a test replaces one by name.
struct Hooks {
  std::string metadata =
      R"({ name: "video-check", version: 1, description: "Checks", supportedMediaType: "video" })";
  std::string variables = "{}";
  std::string executables;  // set by the fixture: the tool's spec
  std::string supports = "true";
  std::string stages =
      R"({ stages: [{ id: "encode", executableId: "tool" }],
           files: { out: { type: "output", nameWithExtension: "out.mp4" } } })";
  std::string args = R"(["-i", c.filesParams.inputFilePath, "-crf", "23", c.files.out])";
  std::string on_new_line = R"({ type: "skip" })";
  std::string on_exit = R"({ type: "complete" })";
  std::string prepare_stages_body;  // replaces `return {stages}` when set
  // The variables of the record as the import read them from the module.
  jsbridge::VariableSpecs record_variables;

  std::string code() const {
    const std::string stages_body =
        prepare_stages_body.empty() ? "return " + stages + ";" : prepare_stages_body;
    return "let argCalls = 0;\nexport default {\n"
           "  extensionMetadata() { return " +
           metadata +
           "; },\n"
           "  extensionVariables() { return " +
           variables +
           "; },\n"
           "  prepareExecutables(c) { return " +
           executables +
           "; },\n"
           "  checkExtensionSupportsFile(c) { return " +
           supports +
           "; },\n"
           "  prepareStages(c) { " +
           stages_body +
           " },\n"
           "  makeStageArgs(c) { argCalls += 1; globalThis.argCalls = argCalls; return " +
           args +
           "; },\n"
           "  onNewLine(c) { return " +
           on_new_line +
           "; },\n"
           "  onExit(c) { return " +
           on_exit +
           "; },\n"
           "};\n";
  }
};

constexpr std::chrono::milliseconds kShortBound{300};

class Validator : public testing::InstanceFixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(InstanceFixture::SetUp());
    media_.reusable_presets[common::MediaType::video] = {{"quality", {{"type", "high"}}}};
    media_.resolve_with = [this](const std::string& input, const nlohmann::json&) {
      jsbridge::FilesParams params;
      params.input_file_path = input;
      params.input_file_extension = "mp4";
      params.output_directory = (dir_.path() / "out").string();
      params.output_file_name = "input";
      return params;
    };
    tool_ = script("tool", 0);
  }

  // A program that prints to both streams, appends its arguments to a marker beside itself and
  // exits with `code`.
  std::string script(const std::string& name, int code, bool executable = true) {
    const fs::path path = dir_.path() / name;
    std::ofstream(path) << "#!/bin/sh\necho out-" << name << "\necho err-" << name
                        << " >&2\necho \"$@\" >> '" << marker(name) << "'\nexit " << code << "\n";
    if (executable) fs::permissions(path, fs::perms::owner_all);
    return path.string();
  }
  // The argument lines of every run of the program, "" when it never ran.
  std::string runs_of(const std::string& name) const {
    std::ifstream in(marker(name));
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  std::string marker(const std::string& name) const {
    return (dir_.path() / (name + ".ran")).string();
  }
  static std::string spec(const std::string& id, const std::string& path) {
    return id + R"(: { absolutePath: ")" + path +
           R"(", healthcheck: { args: ["-version"], exitCode: 0 } })";
  }

  ImportValidationOutcome validate(Hooks hooks, ValidationOptions options = {}) {
    if (hooks.executables.empty()) hooks.executables = "{ " + spec("tool", tool_) + " }";
    Extension extension{
        .name = "video-check", .code_js = hooks.code(), .variables = hooks.record_variables};
    return await(ext_validate_extension(std::move(extension), context(), media_, options));
  }

  // Whatever the outcome, the run leaves no folder of its own behind.
  void expect_no_run_folders() {
    for (const char* sub : {"temporary-jsext", "intermediate-output"}) {
      const fs::path dir = dir_.path() / "data" / "com.tarnwhistle" / sub;
      if (!fs::exists(dir)) continue;
      for (const auto& entry : fs::directory_iterator(dir)) {
        EXPECT_FALSE(entry.path().filename().string().starts_with("validate_extension_"))
            << entry.path();
      }
    }
  }

  testing::FakeMediaFiles media_;
  std::string tool_;
};

std::string describe(const ImportValidationOutcome& outcome) {
  if (const auto* failed = std::get_if<ImportValidationFailed>(&outcome)) return failed->details;
  if (const auto* warning = std::get_if<ImportValidationWarning>(&outcome)) return warning->details;
  return "passed";
}

const ExampleExecution* only_example(const ImportValidationOutcome& outcome) {
  const auto* passed = std::get_if<ImportValidationPassed>(&outcome);
  if (!passed || passed->examples.size() != 1) return nullptr;
  return &passed->examples.front();
}

TEST_F(Validator, AWellFormedExtensionPassesWithItsCommandLine) {
  Hooks hooks;
  hooks.args = R"(["-i", c.filesParams.inputFilePath, "-crf", "23", c.files.out,
                   c.environment.temporaryDirectory])";
  const auto outcome = validate(hooks);
  const auto* example = only_example(outcome);
  ASSERT_NE(example, nullptr) << describe(outcome);
  EXPECT_EQ(example->executable, tool_);
  ASSERT_EQ(example->args.size(), 6u);
  EXPECT_EQ(std::vector<std::string>(example->args.begin(), example->args.end() - 1),
            (std::vector<std::string>{"-i", "input.mp4", "-crf", "23", "file_4.mp4"}));
  // The hooks ran in the run's own directory, which is gone with the run's intermediate folder.
  const fs::path run_dir = example->args.back();
  const std::string run_name = run_dir.filename().string();
  EXPECT_TRUE(std::regex_match(run_name, std::regex("validate_extension_[0-9]+_[A-Za-z0-9]{4}")))
      << run_dir;
  EXPECT_EQ(run_dir.parent_path().filename(), "temporary-jsext");
  EXPECT_FALSE(fs::exists(run_dir));
  EXPECT_FALSE(fs::exists(run_dir.parent_path().parent_path() / "intermediate-output" / run_name));
  // Only the health check ran the tool, with its own arguments.
  EXPECT_EQ(runs_of("tool"), "-version\n");
  expect_no_run_folders();
}

TEST_F(Validator, ProbeAnswersDoNotCount) {
  Hooks hooks;
  hooks.supports = "false";
  hooks.on_new_line = R"((c.output.type === "stdout" && c.output.line.startsWith("test_")
                           ? { type: "error", error: "bad line" } : { type: "skip" }))";
  hooks.on_exit =
      R"((c.output.code === 0 ? { type: "error", error: "bad exit" } : { type: "complete" }))";
  EXPECT_NE(only_example(validate(hooks)), nullptr);

  // The output-line and exit probes are for the first stage only; every stage has its example.
  Hooks two;
  two.stages = R"({ stages: [{ id: "a", executableId: "tool" }, { id: "b", executableId: "tool" }],
                    files: { out: { type: "output", nameWithExtension: "out.mp4" } } })";
  two.args = R"([c.stage.id])";
  const std::string first_only =
      R"((() => { if (c.stage.id !== "a") throw new Error("not first"); return RESULT; })())";
  two.on_new_line = std::regex_replace(first_only, std::regex("RESULT"), R"({ type: "skip" })");
  two.on_exit = std::regex_replace(first_only, std::regex("RESULT"), R"({ type: "complete" })");
  const auto outcome = validate(two);
  const auto* passed = std::get_if<ImportValidationPassed>(&outcome);
  ASSERT_NE(passed, nullptr) << describe(outcome);
  EXPECT_EQ(passed->examples, (std::vector<ExampleExecution>{{tool_, {"a"}}, {tool_, {"b"}}}));
}

TEST(ValidationRunName, HashesTheNameLikeAStringKey) {
  EXPECT_EQ(validation_run_name_prefix("video"), "validate_extension_12270333867393273016");
}

TEST_F(Validator, AFailingStepIsNamedOverItsMessage) {
  struct Row {
    const char* what;
    std::function<void(Hooks&)> change;
    std::string details;
  };
  const std::vector<Row> rows = {
      {"blank description",
       [](Hooks& h) {
         h.metadata =
             R"({ name: "video-check", version: 1, description: "  ", supportedMediaType: "video" })";
       },
       "validate-metadata\n\nCaused by:\n    metadata-empty-fields-error"},
      {"http url",
       [](Hooks& h) {
         h.metadata =
             R"({ name: "video-check", version: 1, description: "d", url: "http://example.org", supportedMediaType: "video" })";
       },
       "validate-metadata\n\nCaused by:\n    metadata-url-invalid-scheme-error"},
      {"blank url",
       [](Hooks& h) {
         h.metadata =
             R"({ name: "video-check", version: 1, description: "d", url: "   ", supportedMediaType: "video" })";
       },
       "validate-metadata\n\nCaused by:\n    metadata-url-empty-error"},
      {"external variable without description",
       [](Hooks& h) {
         h.variables =
             R"({ path: { type: "external", format: "string", defaultValue: "x", description: " " } })";
       },
       "validate-variables\n\nCaused by:\n    variable-description-empty-error"},
      {"no files",
       [](Hooks& h) {
         h.stages = R"({ stages: [{ id: "encode", executableId: "tool" }], files: {} })";
       },
       "validate-stages\n\nCaused by:\n    stages-empty-error"},
      {"undeclared executable",
       [](Hooks& h) {
         h.stages =
             R"({ stages: [{ id: "a", executableId: "missing" }, { id: "b", executableId: "tool" }],
                         files: { out: { type: "output", nameWithExtension: "out.mp4" } } })";
       },
       "executable-not-found-error missing"},
      {"embedded dependency the manifest does not list",
       [](Hooks& h) {
         h.record_variables = {
             {"tool", jsbridge::EmbeddedDependencyExecutableVariable{"nope", "tool"}}};
       },
       "new-js-extension-error\n\nCaused by:\n    dependency-not-found extension=video-check "
       "dependency=nope"},
      {"prepareStages that never settles",
       [](Hooks& h) { h.prepare_stages_body = "return new Promise(() => {});"; },
       "validate-stages\n\nCaused by:\n    0: prepare-stages-error\n"
       "    1: js-hook-timed-out hook=prepareStages timeout_ms=300"},
  };
  for (const Row& row : rows) {
    Hooks hooks;
    row.change(hooks);
    const auto outcome = validate(hooks, ValidationOptions{.step_timeout = kShortBound});
    const auto* failed = std::get_if<ImportValidationFailed>(&outcome);
    ASSERT_NE(failed, nullptr) << row.what;
    EXPECT_EQ(failed->details, row.details) << row.what;
    expect_no_run_folders();
  }
  // No stage ran the tool, in any of them.
  std::istringstream runs(runs_of("tool"));
  for (std::string line; std::getline(runs, line);)
    EXPECT_EQ(line, "-version");
  // Every stage's arguments are asked for before any executable is looked up.
  Hooks ordered;
  ordered.stages =
      R"({ stages: [{ id: "a", executableId: "missing" }, { id: "b", executableId: "tool" }],
                        files: { out: { type: "output", nameWithExtension: "out.mp4" } } })";
  ordered.args = R"((() => { if (c.stage.id === "b") throw new Error("no args"); return []; })())";
  const auto args_failed = validate(ordered);
  EXPECT_TRUE(describe(args_failed).starts_with("validate-stages-args\n\nCaused by:\n"))
      << describe(args_failed);
  EXPECT_NE(describe(args_failed).find("no args"), std::string::npos);

  // No url at all is fine, and so is an embedded dependency without a description.
  Hooks no_url;
  no_url.metadata =
      R"({ name: "video-check", version: 1, description: "d", supportedMediaType: "video" })";
  EXPECT_NE(only_example(validate(no_url)), nullptr);
  tools_->paths["ffmpeg"] = tool_;
  Hooks embedded;
  embedded.variables =
      R"({ dep: { type: "embeddedDependencyExecutable", dependencyName: "ffmpeg", description: "" } })";
  embedded.record_variables = {
      {"dep", jsbridge::EmbeddedDependencyExecutableVariable{"ffmpeg", ""}}};
  const auto outcome = validate(embedded);
  EXPECT_NE(only_example(outcome), nullptr) << describe(outcome);
}

TEST_F(Validator, NoSelectedPresetFailsUnderTheMediaType) {
  media_.reusable_presets.clear();
  const auto outcome = validate(Hooks{});
  const auto* failed = std::get_if<ImportValidationFailed>(&outcome);
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->details,
            "validate-extension get-presets name=video-check media_type=MediaType::Video\n\n"
            "Caused by:\n    media-presets-selected-id-missing");
}

TEST_F(Validator, HealthCheckFindingsGiveAWarningWithTheExamples) {
  const std::string wrong = script("wrong", 1);
  const std::string plain = script("plain", 0, false);
  Hooks hooks;
  hooks.executables =
      "{ " + spec("a", wrong) + ", " + spec("b", plain) + ", " + spec("tool", tool_) + " }";
  const auto outcome = validate(hooks);
  const auto* warning = std::get_if<ImportValidationWarning>(&outcome);
  ASSERT_NE(warning, nullptr);
  EXPECT_EQ(warning->details, "Healthcheck failed for '" + wrong +
                                  "': Wrong exit code 1, expected 0, Not executable: " + plain);
  ASSERT_EQ(warning->examples.size(), 1u);
  EXPECT_EQ(warning->examples[0].executable, tool_);
  EXPECT_EQ(runs_of("wrong"), "-version\n");
  EXPECT_EQ(runs_of("plain"), "");
}

TEST_F(Validator, TheSkipFlagStartsNothingAndListsTheHealthChecks) {
  Hooks hooks;
  hooks.stages =
      R"({ stages: [{ id: "a", executableId: "tool" }, { id: "b", executableId: "tool" }],
                      files: { out: { type: "output", nameWithExtension: "out.mp4" } } })";
  hooks.args = R"([c.stage.id])";
  const auto outcome = validate(hooks, ValidationOptions{.skip_healthchecks = true});
  const auto* passed = std::get_if<ImportValidationPassed>(&outcome);
  ASSERT_NE(passed, nullptr);
  EXPECT_EQ(passed->examples,
            (std::vector<ExampleExecution>{{tool_, {"a"}}, {tool_, {"b"}}, {tool_, {"-version"}}}));
  EXPECT_FALSE(fs::exists(marker("tool")));
  expect_no_run_folders();
}

TEST_F(Validator, TheEndToEndVideoExtensionWarnsOfItsUnsetToolPath) {
  std::ifstream in(tw::testing::source_path("tests/e2e/extensions/ffmpeg_video.js"));
  const std::string code((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The record as the import reads it from the module: the path has no default.
  Extension extension{.name = "e2e-ffmpeg-video",
                      .code_js = code,
                      .variables = {{"ffmpegPath", jsbridge::ExternalVariable{
                                                       .description = "Absolute path of the "
                                                                      "ffmpeg executable"}}}};
  const auto outcome = await(ext_validate_extension(std::move(extension), context(), media_));
  const auto* warning = std::get_if<ImportValidationWarning>(&outcome);
  ASSERT_NE(warning, nullptr) << describe(outcome);
  const std::string unresolved = "$variable:unresolved:e2e-ffmpeg-video:ffmpegPath";
  EXPECT_EQ(warning->details,
            "warning, external variable value is not provided, do it manually: " + unresolved);
  EXPECT_EQ(
      warning->examples,
      (std::vector<ExampleExecution>{
          {unresolved,
           {"-y",      "-hide_banner", "-nostdin",   "-i",        "input.mp4", "-c:v",
            "libx264", "-preset",      "veryfast",   "-crf",      "23",        "-pix_fmt",
            "yuv420p", "-c:a",         "aac",        "-progress", "pipe:1",    "-stats_period",
            "0.1",     "-nostats",     "file_20.mp4"}}}));
  expect_no_run_folders();
}

}  // namespace
}  // namespace tw::features::ext::engine
