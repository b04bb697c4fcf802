#include "features/ext/jsbridge/context.h"

#include "features/mediapresets/presets_merge.h"

#include <fmt/format.h>

#include <sys/utsname.h>

namespace tw::features::ext::jsbridge {

namespace {

// The base members are held as free JSON; written through their records when they read as
// such, so that the script sees the declared member order.
template <class T>
void write_base_member(wire::Writer& w, std::string_view key, const nlohmann::json& value) {
  w.key(key);
  if (auto typed = wire::read_value<T>(value)) {
    wire::write(w, *typed);
  } else {
    w.value(value);
  }
}

void write_output(wire::Writer& w, const StageOutput& output) {
  std::visit([&](const auto& o) { wire::write(w, o); }, output);
}

}  // namespace

Result<nlohmann::json> job_input_params_to_json(const InputParams& input, bool extended) {
  // A presets value that failed to parse has no JSON form; the record cannot be written.
  auto unwritable = [](const nlohmann::json& v) { return v.is_discarded(); };
  if (unwritable(input.presets_global) ||
      (input.presets_override && unwritable(*input.presets_override))) {
    return fail(
        Error("presets value has no JSON form").context("ext-job-input-params-to-json-error"));
  }
  nlohmann::json out = nlohmann::json::object();
  out["id"] = input.id;
  out["mediaType"] = std::string(common::media_type_name(input.media_type));
  out["filesParams"] = wire::to_json_value(input.files_params);
  out["presets"] = mediapresets::media_presets_merge_values(
      input.presets_global, input.presets_override.value_or(nlohmann::json()));
  if (extended) {
    out["presetsGlobal"] = input.presets_global;
    out["presetsOverride"] = input.presets_override.value_or(nlohmann::json());
  }
  return out;
}

zodovud::js::ContextBase context_base_of(const ExecutionEnvironment& environment,
                                         const UserSettings& user_settings,
                                         nlohmann::json variables) {
  return zodovud::js::ContextBase{nlohmann::json::parse(wire::write_json(environment)),
                                  nlohmann::json::parse(wire::write_json(user_settings)),
                                  std::move(variables)};
}

ExecutionContext variables_context(const zodovud::js::ContextBase& base) {
  ExecutionContext c;
  c.environment = base.environment;
  c.user_settings = base.user_settings;
  return c;
}

ExecutionContext executables_context(const zodovud::js::ContextBase& base) {
  ExecutionContext c = variables_context(base);
  c.variables = base.variables.is_null() ? nlohmann::json::object() : base.variables;
  return c;
}

Result<ExecutionContext> job_context(const zodovud::js::ContextBase& base, const InputParams& input,
                                     const FilesParams& files_params) {
  ExecutionContext c = executables_context(base);
  c.files_params = files_params;
  c.params = TW_TRY(job_input_params_to_json(input, false));
  return c;
}

Result<ExecutionContext> stage_context(const zodovud::js::ContextBase& base,
                                       const InputParams& input, const Stage& stage,
                                       const StageFiles& files, std::optional<StageOutput> output) {
  ExecutionContext c = TW_TRY(job_context(base, input, input.files_params));
  c.stage = stage;
  c.files = files;
  c.output = std::move(output);
  return c;
}

std::string execution_context_text(const ExecutionContext& c) {
  std::string out;
  wire::Writer w(out);
  w.begin_object();
  w.key("variables");
  if (c.variables) {
    w.value(*c.variables);
  } else {
    w.null();
  }
  write_base_member<ExecutionEnvironment>(w, "environment", c.environment);
  write_base_member<UserSettings>(w, "userSettings", c.user_settings);
  wire::write_member(w, "filesParams", c.files_params);
  w.key("params");
  if (c.params) {
    w.value(*c.params);
  } else {
    w.null();
  }
  wire::write_member(w, "stage", c.stage);
  wire::write_member(w, "files", c.files);
  w.key("output");
  if (c.output) {
    write_output(w, *c.output);
  } else {
    w.null();
  }
  w.end_object();
  return out;
}

nlohmann::json execution_context_trace_object(std::string_view text, bool keep_variable_values) {
  // The writer never fails and replaces bad text, so its output always parses.
  nlohmann::json object = nlohmann::json::parse(text);
  if (!keep_variable_values && object["variables"].is_object()) {
    for (auto& [name, value] : object["variables"].items())
      value = "<redacted>";
  }
  return object;
}

std::string os_version_from_release(std::string_view release) {
  std::vector<std::string> numbers;
  std::size_t i = 0;
  while (numbers.size() < 3 && i < release.size() && release[i] >= '0' && release[i] <= '9') {
    std::size_t start = i;
    while (i < release.size() && release[i] >= '0' && release[i] <= '9')
      ++i;
    numbers.emplace_back(release.substr(start, i - start));
    if (i < release.size() && release[i] == '.') {
      ++i;
    } else {
      break;
    }
  }
  if (numbers.empty()) return "Unknown";
  while (numbers.size() < 3)
    numbers.emplace_back("0");
  return fmt::format("{}.{}.{}", numbers[0], numbers[1], numbers[2]);
}

ExecutionEnvironment execution_environment_current(std::optional<std::string> temporary_directory,
                                                   std::uint64_t job_iteration_index) {
  ExecutionEnvironment env;
  struct utsname names {};
  if (::uname(&names) == 0) env.os_version = os_version_from_release(names.release);
  env.temporary_directory = std::move(temporary_directory);
  env.job_iteration_index = job_iteration_index;
  return env;
}

}  // namespace tw::features::ext::jsbridge
