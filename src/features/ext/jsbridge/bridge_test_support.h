// Shared fixtures of the bridge's tests: instances with a chosen context base and trace channel,
// a job input and a stage.
#pragma once

#include "features/ext/jsbridge/hooks.h"
#include "lib/runtime/block_on.h"
#include "zodovud/js/js_test_support.h"

#include <gtest/gtest.h>

namespace tw::features::ext::jsbridge::testing {

inline zodovud::js::ContextBase test_base(nlohmann::json variables = nlohmann::json::object(),
                                          bool debug_mode = false) {
  ExecutionEnvironment env;
  env.os_version = "6.1.0";
  env.temporary_directory = "/tmp/run-1";
  env.job_iteration_index = 2;
  UserSettings settings;
  settings.debug_mode_enabled = debug_mode;
  return context_base_of(env, settings, std::move(variables));
}

inline std::shared_ptr<zodovud::js::ExtensionInstance> bridge_instance(
    const std::string& code, zodovud::js::ContextBase base = test_base(),
    std::optional<TraceSender> trace = std::nullopt,
    std::optional<Sender<zodovud::js::LogEntry>> console = std::nullopt) {
  zodovud::js::JsExtensionSettings settings;
  settings.platform_tools = zodovud::js::testing::test_platform_tools();
  settings.console_sender = std::move(console);
  if (trace) settings.trace_sender = *trace;
  auto r = tw::runtime::block_on(
      zodovud::js::js_runtime_new(std::move(settings), std::move(base), "ext", code));
  if (!r) ADD_FAILURE() << r.error().debug_text();
  return r ? *r : nullptr;
}

inline InputParams test_input() {
  InputParams input;
  input.id = "job-1";
  input.media_type = common::MediaType::video;
  input.files_params = FilesParams{"/in/a.mp4", "mp4", 1234, "/out", "a-small"};
  input.presets_global = nlohmann::json{{"quality", 80}, {"resolution", 720}};
  input.presets_override = nlohmann::json{{"resolution", nullptr}};
  return input;
}

inline Stage test_stage() {
  return Stage{"encode", "ffmpeg"};
}

inline StageFiles test_files() {
  return StageFiles{{"out", "/out/a-small.mp4"}};
}

template <class T>
std::string outcome_text(const Result<T>& r) {
  if (!r) return "error: " + r.error().debug_text();
  return wire::write_json(*r);
}

}  // namespace tw::features::ext::jsbridge::testing
