#include "features/ext/jsbridge/bridge_test_support.h"

#include <gtest/gtest.h>

namespace tw::features::ext::jsbridge {
namespace {

using namespace testing;
using runtime::block_on;

// Every hook keeps the context it was given; `seen()` answers the last one.
const char* kRecorder = R"(
let last = null;
const keep = (c, answer) => { last = c; return answer; };
export default {
  extensionMetadata() { return {}; },
  extensionVariables(c) { return keep(c, {}); },
  checkExtensionSupportsFile(c) { return keep(c, true); },
  prepareExecutables(c) { return keep(c, {}); },
  prepareStages(c) { return keep(c, {stages: [], files: {}}); },
  makeStageArgs(c) { return keep(c, []); },
  onNewLine(c) { return keep(c, {type: "skip"}); },
  onExit(c) { return keep(c, {type: "complete"}); },
  seen() { return last; },
  keysInOrder() { return Object.keys(last).join(","); },
  outputCode() { return [typeof last.output.code, last.output.code]; },
  variable(name) { return last.variables[name]; },
};
)";

nlohmann::json seen(const zodovud::js::ExtensionInstance& instance) {
  return nlohmann::json::parse(zodovud::js::testing::call(instance, "seen"));
}

TEST(ExecutionContext, EachHookGetsItsMembers) {
  auto instance = bridge_instance(kRecorder, test_base(nlohmann::json{{"k", "v"}}));
  const auto env = nlohmann::json::parse(
      R"({"osName":"linux","osVersion":"6.1.0","osArch":"x86_64","temporaryDirectory":"/tmp/run-1","jobIterationIndex":2})");
  const auto files_params = nlohmann::json::parse(
      R"({"inputFilePath":"/in/a.mp4","inputFileExtension":"mp4","inputFileSize":1234,"outputDirectory":"/out","outputFileName":"a-small"})");
  const auto params = nlohmann::json{{"id", "job-1"},
                                     {"mediaType", "video"},
                                     {"filesParams", files_params},
                                     {"presets", {{"quality", 80}}}};
  const auto stage = nlohmann::json{{"id", "encode"}, {"executableId", "ffmpeg"}};
  const auto files = nlohmann::json{{"out", "/out/a-small.mp4"}};
  const auto vars = nlohmann::json{{"k", "v"}};
  const nlohmann::json null;

  struct Case {
    const char* hook;
    std::function<bool()> call;
    nlohmann::json variables, files_params, params, stage, files, output;
  };
  FilesParams other{"/other.png", "png", 1, "/o", "o"};
  const auto other_json = nlohmann::json::parse(wire::write_json(other));
  std::vector<Case> cases = {
      {"extensionVariables",
       [&] { return bool(block_on(jsbridge_extension_variables(*instance))); }, null, null, null,
       null, null, null},
      {"checkExtensionSupportsFile",
       [&] {
         return bool(
             block_on(jsbridge_check_extension_supports_file(*instance, test_input(), other)));
       },
       vars, other_json, params, null, null, null},
      {"prepareExecutables",
       [&] { return bool(block_on(jsbridge_prepare_executables(*instance))); }, vars, null, null,
       null, null, null},
      {"prepareStages",
       [&] { return bool(block_on(jsbridge_prepare_stages(*instance, test_input()))); }, vars,
       files_params, params, null, null, null},
      {"makeStageArgs",
       [&] {
         return bool(block_on(
             jsbridge_make_stage_args(*instance, test_stage(), test_input(), test_files())));
       },
       vars, files_params, params, stage, files, null},
      {"onNewLine",
       [&] {
         return bool(block_on(jsbridge_on_new_line(ProcessOutput(ProcessStderr{""}), *instance,
                                                   test_stage(), test_input(), test_files())));
       },
       vars,
       files_params,
       params,
       stage,
       files,
       {{"type", "stderr"}, {"line", ""}}},
      {"onExit",
       [&] {
         return bool(block_on(jsbridge_on_exit(service::osexec::ExitSignal{9}, *instance,
                                               test_stage(), test_input(), test_files())));
       },
       vars,
       files_params,
       params,
       stage,
       files,
       {{"type", "signal"}, {"signal", 9}}},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(c.call()) << c.hook;
    nlohmann::json expected = {
        {"variables", c.variables},
        {"environment", env},
        {"userSettings",
         nlohmann::json::parse(
             R"({"hardwareAccelerationEnabled":false,"debugModeEnabled":false,"retryLargerOutputsEnabled":false})")},
        {"filesParams", c.files_params},
        {"params", c.params},
        {"stage", c.stage},
        {"files", c.files},
        {"output", c.output}};
    EXPECT_EQ(seen(*instance), expected) << c.hook;
    EXPECT_EQ(zodovud::js::testing::call(*instance, "keysInOrder"),
              R"("variables,environment,userSettings,filesParams,params,stage,files,output")")
        << c.hook;
  }
}

TEST(ExecutionContext, NoDeclaredVariablesIsAnEmptyObjectOutsideExtensionVariables) {
  auto instance = bridge_instance(kRecorder, test_base(nlohmann::json()));
  ASSERT_TRUE(block_on(jsbridge_prepare_executables(*instance)));
  EXPECT_EQ(seen(*instance)["variables"], nlohmann::json::object());
}

TEST(ExecutionContext, NegativeCodesAndEscapedValuesArriveUnchanged) {
  const std::string tricky = "q\"b\\s\n\t\x01 \xE2\x82\xAC";
  auto instance = bridge_instance(kRecorder, test_base(nlohmann::json{{"tricky", tricky}}));
  ASSERT_TRUE(block_on(jsbridge_on_exit(service::osexec::ExitCode{-1073741510}, *instance,
                                        test_stage(), test_input(), test_files())));
  EXPECT_EQ(zodovud::js::testing::call(*instance, "outputCode"), R"(["number",-1073741510])");
  EXPECT_EQ(zodovud::js::testing::call(*instance, "variable", {R"("tricky")"}),
            nlohmann::json(tricky).dump());
}

TEST(ExecutionContext, TraceFormIsOneSortedObjectWithNulls) {
  auto base = test_base(nlohmann::json{{"k", "v"}}, /*debug_mode=*/true);
  const std::string text = execution_context_text(executables_context(base));
  nlohmann::json args = nlohmann::json::array();
  args.push_back(execution_context_trace_object(text, true));
  ASSERT_EQ(args.size(), 1u);
  EXPECT_EQ(
      args.dump(),
      R"([{"environment":{"jobIterationIndex":2,"osArch":"x86_64","osName":"linux","osVersion":"6.1.0","temporaryDirectory":"/tmp/run-1"},)"
      R"("files":null,"filesParams":null,"output":null,"params":null,"stage":null,)"
      R"("userSettings":{"debugModeEnabled":true,"hardwareAccelerationEnabled":false,"retryLargerOutputsEnabled":false},)"
      R"("variables":{"k":"v"}}])");
  auto redacted = execution_context_trace_object(text, false);
  EXPECT_EQ(redacted["variables"], (nlohmann::json{{"k", "<redacted>"}}));
}

TEST(ExecutionContext, ParamsAreTheShortFormWithMergedPresets) {
  auto params = job_input_params_to_json(test_input(), false);
  ASSERT_TRUE(params);
  EXPECT_FALSE(params->contains("presetsGlobal"));
  EXPECT_FALSE(params->contains("presetsOverride"));
  EXPECT_EQ((*params)["presets"], (nlohmann::json{{"quality", 80}}));
  auto extended = job_input_params_to_json(test_input(), true);
  EXPECT_EQ((*extended)["presetsOverride"], (nlohmann::json{{"resolution", nullptr}}));
}

}  // namespace
}  // namespace tw::features::ext::jsbridge
