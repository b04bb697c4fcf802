#include "features/ext/jsbridge/bridge_test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

namespace tw::features::ext::jsbridge {
namespace {

using namespace testing;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using tw::runtime::block_on;
using zodovud::js::testing::with_metadata;

std::string supports(const zodovud::js::ExtensionInstance& instance) {
  return outcome_text(block_on(
      jsbridge_check_extension_supports_file(instance, test_input(), test_input().files_params)));
}

TEST(HookFrame, PlainAndAsyncHooksGiveTheSameResult) {
  auto plain = bridge_instance(with_metadata(
      R"(prepareStages(c) { return {stages: [{id: "s", executableId: "ff"}], files: {}}; })"));
  auto async = bridge_instance(with_metadata(
      R"(async prepareStages(c) { await null; return {stages: [{id: "s", executableId: "ff"}], files: {}}; })"));
  auto a = outcome_text(block_on(jsbridge_prepare_stages(*plain, test_input())));
  EXPECT_EQ(a, R"({"stages":[{"id":"s","executableId":"ff"}],"files":{}})");
  EXPECT_EQ(outcome_text(block_on(jsbridge_prepare_stages(*async, test_input()))), a);
}

TEST(HookFrame, FailureTexts) {
  struct Case {
    const char* hooks;
    const char* expected_start;
    const char* expected_part;
  } cases[] = {
      {"checkExtensionSupportsFile() { return undefined; }",
       "js-context-catch-not-exception e=js-extension checkExtensionSupportsFile",
       "Error converting from js 'json' into type 'bool': invalid type: unit value, expected a "
       "boolean: null, value=Uninitialized"},
      {"", "js-context-catch-not-exception e=js-get ext.checkExtensionSupportsFile",
       "value=Uninitialized"},
      {"checkExtensionSupportsFile() { throw new Error('boom'); }",
       "js-context-catch js-exception=JsException(message='boom', stack='Error: boom\n    at ",
       "error=js-call-function checkExtensionSupportsFile\n\nCaused by:\n    Exception generated "
       "by "
       "the script engine"},
      {"async checkExtensionSupportsFile() { throw new Error('boom'); }",
       "js-context-catch js-exception=JsException(message='boom', stack='Error: boom\n    at ",
       "error=js-extension-await-promise checkExtensionSupportsFile\n\nCaused by:\n    Exception"},
      {"checkExtensionSupportsFile() { throw 'nope'; }",
       "js-context-catch-not-exception e=js-call-function checkExtensionSupportsFile",
       "value=String(\"nope\")"},
      {"checkExtensionSupportsFile() { const e = new Error('bare'); delete e.stack; "
       "Object.defineProperty(e, 'stack', {value: 5}); throw e; }",
       "js-context-catch js-exception=JsException(message='bare', stack='unknown_error')", ""},
      {"checkExtensionSupportsFile() { return 1; }",
       "js-context-catch-not-exception e=js-extension",
       "expected a boolean: 1, value=Uninitialized"},
  };
  for (const auto& c : cases) {
    auto instance = bridge_instance(with_metadata(c.hooks));
    std::string got = supports(*instance);
    EXPECT_THAT(got, StartsWith(std::string("error: ") + c.expected_start)) << c.hooks;
    EXPECT_THAT(got, HasSubstr(c.expected_part)) << c.hooks;
  }
}

TEST(HookFrame, TraceEventRecordsSortedArgsResultAndDuration) {
  auto [tx, rx] = make_channel<std::vector<engine::InnerEvent>>(1);
  auto instance = bridge_instance(
      with_metadata("async prepareExecutables(c) { await platform.sleep(20); return {}; }"),
      test_base(nlohmann::json{{"apiKey", "s3cr\"et"}}), tx);
  std::vector<engine::InnerEvent> batch;
  std::thread receiver([&, rx = std::move(rx)]() mutable { batch = rx.receive().value_or(batch); });
  auto r = block_on(jsbridge_prepare_executables(*instance));
  receiver.join();
  ASSERT_TRUE(r) << r.error().debug_text();
  ASSERT_EQ(batch.size(), 1u);
  auto* event = std::get_if<engine::event::ExtensionJsMethodInvoked>(&batch[0]);
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(event->method, "prepareExecutables");
  EXPECT_GE(event->invocation_duration_microseconds, 20000u);
  ASSERT_EQ(event->args.size(), 1u);
  std::vector<std::string> keys;
  for (auto& [k, v] : event->args[0].items())
    keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"environment", "files", "filesParams", "output",
                                            "params", "stage", "userSettings", "variables"}));
  // Outside debug mode the value is not recorded; the name is.
  EXPECT_EQ(event->args[0]["variables"], (nlohmann::json{{"apiKey", "<redacted>"}}));
  EXPECT_EQ(std::get<engine::JsInvocationSuccess>(event->invocation_result).return_value,
            nlohmann::json::object());
}

TEST(HookFrame, DurationIncludesTheWaitForTheInstance) {
  auto [tx, rx] = make_channel<std::vector<engine::InnerEvent>>(4);
  auto [log_tx, log_rx] = make_channel<zodovud::js::LogEntry>(4);
  auto instance = bridge_instance(with_metadata(R"(
    spin() {
      platform.console.log("spinning");
      const end = Date.now() + 300; while (Date.now() < end) {}
      return 1;
    },
    prepareExecutables() { return {}; })"),
                                  test_base(), tx, log_tx);
  std::thread busy([&] { (void)instance->runtime->call_default_export("ext", "spin", {}).wait(); });
  ASSERT_TRUE(log_rx.receive());  // the spin holds the engine now
  ASSERT_TRUE(block_on(jsbridge_prepare_executables(*instance)));
  busy.join();
  auto batch = rx.receive();
  ASSERT_TRUE(batch);
  EXPECT_GE(std::get<engine::event::ExtensionJsMethodInvoked>((*batch)[0])
                .invocation_duration_microseconds,
            200000u);
}

TEST(HookFrame, WithoutTraceChannelTheResultIsTheSame) {
  const std::string code =
      with_metadata("checkExtensionSupportsFile(c) { return c.params.id === 'job-1'; }");
  auto [tx, rx] = make_channel<std::vector<engine::InnerEvent>>(4);
  auto traced = bridge_instance(code, test_base(), tx);
  auto plain = bridge_instance(code);
  EXPECT_EQ(supports(*traced), "true");
  EXPECT_EQ(supports(*plain), "true");
  EXPECT_EQ(rx.try_receive().status, ReceiveStatus::kValue);
}

TEST(HookFrame, FailedTraceIsRecordedWithTheErrorText) {
  auto [tx, rx] = make_channel<std::vector<engine::InnerEvent>>(4);
  auto instance = bridge_instance(with_metadata("checkExtensionSupportsFile() { throw 'x'; }"),
                                  test_base(), tx);
  std::string got = supports(*instance);
  auto batch = rx.receive();
  ASSERT_TRUE(batch);
  EXPECT_EQ(
      "error: " +
          std::get<engine::JsInvocationError>(
              std::get<engine::event::ExtensionJsMethodInvoked>((*batch)[0]).invocation_result)
              .error_message,
      got);
}

TEST(HookFrame, UnbuildableParamsFailUnderTheLabelWithoutCallOrTrace) {
  auto [tx, rx] = make_channel<std::vector<engine::InnerEvent>>(4);
  auto instance = bridge_instance(with_metadata(R"(
    calls: 0,
    checkExtensionSupportsFile() { this.calls++; return true; },
    prepareStages() { this.calls++; return {stages: [], files: {}}; },
    makeStageArgs() { this.calls++; return []; },
    onNewLine() { this.calls++; return {type: "skip"}; },
    onExit() { this.calls++; return {type: "complete"}; },
    count() { return this.calls; })"),
                                  test_base(), tx);
  InputParams input = test_input();
  input.presets_global = nlohmann::json(nlohmann::json::value_t::discarded);
  const std::string cause = "\n\nCaused by:\n    0: ext-job-input-params-to-json-error";
  EXPECT_THAT(outcome_text(block_on(
                  jsbridge_check_extension_supports_file(*instance, input, input.files_params))),
              StartsWith("error: check-supports-file" + cause));
  EXPECT_THAT(outcome_text(block_on(jsbridge_prepare_stages(*instance, input))),
              StartsWith("error: prepare-stages" + cause));
  EXPECT_THAT(outcome_text(
                  block_on(jsbridge_make_stage_args(*instance, test_stage(), input, test_files()))),
              StartsWith("error: make-stage-args" + cause));
  EXPECT_THAT(
      outcome_text(block_on(jsbridge_on_new_line(ProcessOutput(ProcessStdout{"l"}), *instance,
                                                 test_stage(), input, test_files()))),
      StartsWith("error: on-new-line" + cause));
  EXPECT_THAT(outcome_text(block_on(jsbridge_on_exit(service::osexec::ExitCode{0}, *instance,
                                                     test_stage(), input, test_files()))),
              StartsWith("error: on-exit" + cause));
  EXPECT_EQ(rx.try_receive().status, ReceiveStatus::kEmpty);
  EXPECT_EQ(zodovud::js::testing::call(*instance, "count"), "0");
}

TEST(MetadataHooks, MetadataAndVariables) {
  auto instance = bridge_instance(R"(export default {
    extensionMetadata() {
      return {name: "@acme/my-ext", version: 3, description: "d", supportedMediaType: "gif"};
    },
    async extensionVariables(c) {
      return {key: {type: "external", format: "string", description: String(c.variables)}};
    },
  };)");
  EXPECT_EQ(
      outcome_text(block_on(jsbridge_extension_metadata(*instance))),
      R"({"name":"@acme/my-ext","version":3,"description":"d","url":null,"supportedMediaType":"gif"})");
  EXPECT_EQ(
      outcome_text(block_on(jsbridge_extension_variables(*instance))),
      R"({"key":{"type":"external","format":"string","defaultValue":null,"description":"null"}})");

  auto bad = bridge_instance(R"(export default {
    extensionMetadata() { return {name: "x", version: -1, description: "d", supportedMediaType: "video"}; },
    extensionVariables() {},
  };)");
  EXPECT_THAT(outcome_text(block_on(jsbridge_extension_metadata(*bad))),
              StartsWith("error: js-context-catch-not-exception e=js-extension extensionMetadata"));
  EXPECT_THAT(outcome_text(block_on(jsbridge_extension_variables(*bad))),
              HasSubstr("expected a map: null, value=Uninitialized"));
}

}  // namespace
}  // namespace tw::features::ext::jsbridge
