// The records that travel between the host and an extension's hooks, with their wire forms:
// what `prepareExecutables`, `prepareStages`, `makeStageArgs`, `checkExtensionSupportsFile`,
// `onNewLine`, `onExit`, `extensionMetadata` and `extensionVariables` answer, and the pieces of
// the `ExecutionContext` that every hook gets (environment, user settings, file parameters, the
// stage and the process output).
//
//   auto stages = tw::wire::read_json<Stages>(R"({"stages":[],"files":{}})");
//   tw::wire::write_json(ProcessOutput(ProcessStdout{"frame=1"}));  // {"type":"stdout","line":...}
#pragma once

#include "features/ext/jsbridge/metadata.h"
#include "features/ext/jsbridge/variable_spec.h"

#include "features/common/media_type.h"
#include "features/ext/engine/debug_event.h"
#include "features/ext/engine/job_records.h"
#include "service/osexec/exit_output.h"
#include "utils/wire/wire.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tw::features::ext::jsbridge {

using engine::OnExitResult;
using engine::OnNewLineResult;
using service::osexec::ExitOutput;

// --- executables and stages ----------------------------------------------------------------

struct ExecutableSpecHealthcheck {
  std::int32_t exit_code = 0;
  std::vector<std::string> args;
  std::optional<std::string> combined_output_regex;
  bool operator==(const ExecutableSpecHealthcheck&) const = default;
};
struct ExecutableSpec {
  std::string absolute_path;
  ExecutableSpecHealthcheck healthcheck;
  bool operator==(const ExecutableSpec&) const = default;
};
using ExecutableSpecs = std::map<std::string, ExecutableSpec>;

struct Stage {
  std::string id;
  std::string executable_id;
  bool operator==(const Stage&) const = default;
};
struct StagesFileOutput {
  std::string name_with_extension;
  bool operator==(const StagesFileOutput&) const = default;
};
struct StagesFileTemporary {
  std::string name_with_extension;
  bool operator==(const StagesFileTemporary&) const = default;
};
struct StagesFile : std::variant<StagesFileOutput, StagesFileTemporary> {
  using variant::variant;
};
struct Stages {
  std::vector<Stage> stages;
  std::map<std::string, StagesFile> files;
  bool operator==(const Stages&) const = default;
};

// --- process output as the hooks see it ----------------------------------------------------

struct ProcessStdout {
  std::string line;
  bool operator==(const ProcessStdout&) const = default;
};
struct ProcessStderr {
  std::string line;
  bool operator==(const ProcessStderr&) const = default;
};
struct ProcessOutput : std::variant<ProcessStdout, ProcessStderr> {
  using variant::variant;
};

// --- metadata and variables ----------------------------------------------------------------

// `Metadata`, `VariableSpec` and `VariableSpecs` live in metadata.h and variable_spec.h.

// --- the context pieces --------------------------------------------------------------------

struct ExecutionEnvironment {
  std::string os_name = "linux";
  std::string os_version = "Unknown";
  std::string os_arch = "x86_64";
  std::optional<std::string> temporary_directory;
  std::uint64_t job_iteration_index = 0;
  bool operator==(const ExecutionEnvironment&) const = default;
};
struct UserSettings {
  bool hardware_acceleration_enabled = false;
  bool debug_mode_enabled = false;
  bool retry_larger_outputs_enabled = false;
  bool operator==(const UserSettings&) const = default;
};
struct FilesParams {
  std::string input_file_path;
  std::string input_file_extension;
  std::uint64_t input_file_size = 0;
  std::string output_directory;
  std::string output_file_name;
  bool operator==(const FilesParams&) const = default;
};

// --- wire forms ----------------------------------------------------------------------------

constexpr auto wire_description(wire::For<ExecutableSpecHealthcheck>) {
  using namespace wire;
  return record("ExecutableSpecHealthcheck",
                field("exitCode", &ExecutableSpecHealthcheck::exit_code),
                field("args", &ExecutableSpecHealthcheck::args),
                field("combinedOutputRegex", &ExecutableSpecHealthcheck::combined_output_regex));
}
constexpr auto wire_description(wire::For<ExecutableSpec>) {
  using namespace wire;
  return record("ExecutableSpec", field("absolutePath", &ExecutableSpec::absolute_path),
                field("healthcheck", &ExecutableSpec::healthcheck));
}
constexpr auto wire_description(wire::For<Stage>) {
  using namespace wire;
  return record("Stage", field("id", &Stage::id), field("executableId", &Stage::executable_id));
}
constexpr auto wire_description(wire::For<StagesFile>) {
  using namespace wire;
  return internally_tagged<StagesFile>(
      "StagesFile", "type",
      variant<StagesFileOutput>("output",
                                field("nameWithExtension", &StagesFileOutput::name_with_extension)),
      variant<StagesFileTemporary>(
          "temporary", field("nameWithExtension", &StagesFileTemporary::name_with_extension)));
}
constexpr auto wire_description(wire::For<Stages>) {
  using namespace wire;
  return record("Stages", field("stages", &Stages::stages), field("files", &Stages::files));
}
constexpr auto wire_description(wire::For<ProcessOutput>) {
  using namespace wire;
  return internally_tagged<ProcessOutput>(
      "ProcessOutput", "type",
      variant<ProcessStdout>("stdout", field("line", &ProcessStdout::line)),
      variant<ProcessStderr>("stderr", field("line", &ProcessStderr::line)));
}
constexpr auto wire_description(wire::For<ExecutionEnvironment>) {
  using namespace wire;
  return record("ExecutionEnvironment", field("osName", &ExecutionEnvironment::os_name),
                field("osVersion", &ExecutionEnvironment::os_version),
                field("osArch", &ExecutionEnvironment::os_arch),
                field("temporaryDirectory", &ExecutionEnvironment::temporary_directory),
                field("jobIterationIndex", &ExecutionEnvironment::job_iteration_index));
}
constexpr auto wire_description(wire::For<UserSettings>) {
  using namespace wire;
  return record("UserSettings",
                field("hardwareAccelerationEnabled", &UserSettings::hardware_acceleration_enabled),
                field("debugModeEnabled", &UserSettings::debug_mode_enabled),
                field("retryLargerOutputsEnabled", &UserSettings::retry_larger_outputs_enabled));
}
constexpr auto wire_description(wire::For<FilesParams>) {
  using namespace wire;
  return record("FilesParams", field("inputFilePath", &FilesParams::input_file_path),
                field("inputFileExtension", &FilesParams::input_file_extension),
                field("inputFileSize", &FilesParams::input_file_size),
                field("outputDirectory", &FilesParams::output_directory),
                field("outputFileName", &FilesParams::output_file_name));
}

// "6.1.0-18-amd64" gives "6.1.0": the release's leading numbers, three of them (missing ones
// are 0); "Unknown" when the release starts with no number.
std::string os_version_from_release(std::string_view release);
// The running system's environment record with the given run folder and iteration index.
ExecutionEnvironment execution_environment_current(std::optional<std::string> temporary_directory,
                                                   std::uint64_t job_iteration_index);

// True when `text` contains one of `table`'s entries (tried in order); false for an empty table.
bool output_text_matches_any(std::string_view text, const std::vector<std::string_view>& table);
// The error kind that a failed stage's lower-cased, line-feed-joined standard error shows.
std::optional<engine::JobErrorKind> tool_output_error_kind(std::string_view stderr_text);

// Succeeds for names such as "my-ext" and "@acme/my-ext"; fails with "extension-name-invalid".
Result<void> extension_name_validate(std::string_view name);

}  // namespace tw::features::ext::jsbridge
