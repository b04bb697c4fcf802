// ExecutionContext: the one argument of every hook but `extensionMetadata`, with its two written
// forms (the compact JSON text the script parses, and the sorted JSON value a trace records), and
// the job's input record whose JSON object is the context's `params`.
//
// Every member is always written, an absent one as null. The instance's context base gives
// `environment`, `userSettings` and `variables`; the builders below fill the rest per hook.
//
//   auto context = stage_context(base, input, stage, files, ProcessOutput(ProcessStdout{"x"}));
//   std::string text = execution_context_text(*context);    // handed to the script
//   nlohmann::json traced = execution_context_trace_object(text, keep);  // {...sorted...}
#pragma once

#include "features/ext/jsbridge/models.h"
#include "utils/error.h"
#include "zodovud/js/runtime.h"

#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tw::features::ext::jsbridge {

using StageFiles = std::map<std::string, std::string>;
using StageOutput = std::variant<ProcessOutput, ExitOutput>;

struct ExecutionContext {
  std::optional<nlohmann::json> variables;
  nlohmann::json environment;
  nlohmann::json user_settings;
  std::optional<FilesParams> files_params;
  std::optional<nlohmann::json> params;
  std::optional<Stage> stage;
  std::optional<StageFiles> files;
  std::optional<StageOutput> output;
};

// The job's input record (`params` of the job hooks).
struct InputParams {
  std::string id;
  common::MediaType media_type = common::MediaType::video;
  FilesParams files_params;
  nlohmann::json presets_global;
  std::optional<nlohmann::json> presets_override;
};

// {"id","mediaType","filesParams","presets"} with the override merged into the global presets;
// `extended` adds "presetsGlobal" and "presetsOverride" as stored.
Result<nlohmann::json> job_input_params_to_json(const InputParams& input, bool extended);

// The base values as the records the engine builds them from.
zodovud::js::ContextBase context_base_of(const ExecutionEnvironment& environment,
                                         const UserSettings& user_settings,
                                         nlohmann::json variables);

// Contexts per hook. The two taking a job input fail with the builder's error; the caller adds
// the hook's label.
ExecutionContext variables_context(const zodovud::js::ContextBase& base);
ExecutionContext executables_context(const zodovud::js::ContextBase& base);
Result<ExecutionContext> job_context(const zodovud::js::ContextBase& base, const InputParams& input,
                                     const FilesParams& files_params);
Result<ExecutionContext> stage_context(const zodovud::js::ContextBase& base,
                                       const InputParams& input, const Stage& stage,
                                       const StageFiles& files, std::optional<StageOutput> output);

// The compact JSON text (records in declared order) the script's JSON parser reads.
std::string execution_context_text(const ExecutionContext& context);
// The trace form of a context, from the text above: one object whose members are sorted by name.
// Variable values are replaced by "<redacted>" unless `keep_variable_values`.
nlohmann::json execution_context_trace_object(std::string_view text, bool keep_variable_values);

}  // namespace tw::features::ext::jsbridge
