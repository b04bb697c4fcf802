// InnerEvent: the typed record of one step of a job's life (a file added, queued, cancelled,
// started, a hook call, a stage and its process, the output-size retry, a console call, a REPL
// command), and the small records only these events carry: the REPL's Command, the stored form
// of the console's LogEntry, a hook call's JsInvocationResult and the exit verdict OnExitResult.
//
// The stored form is one compact JSON object tagged by "type" (written first), every member
// written (null where optional and empty), free JSON with object members in ascending byte order.
// Debug traces keep it in their `event` column; it is read back whenever traces are listed or
// exported, with the first error making the whole event unreadable. Inside a stored event a
// nested tagged record may name its variant by position ({"type":1,...}); at the top level the
// event's own tag must be a string, and so must the tag of a REPL command read from an IPC
// argument (repl_command_read).
//
//   InnerEvent e = event::JobFinished{true, std::nullopt};
//   std::string text;
//   serialize_inner_event(e, text);  //
//   {"type":"JobFinished","is_success":true,"error_message":null} auto back =
//   wire::read_json<InnerEvent>(text);
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "features/common/current_file_params.h"
#include "features/common/media_file_source.h"
#include "features/ext/engine/job_records.h"
#include "service/osexec/exit_output.h"
#include "utils/error.h"
#include "utils/wire/wire.h"
#include "zodovud/js/console.h"

// The stored form of the host's console record; declared in the record's own namespace, where
// the kit looks for it.
namespace tw::zodovud::js {
constexpr auto wire_description(wire::For<LogEntry>) {
  using namespace wire;
  return record("LogEntry", field("level", &LogEntry::level), field("args", &LogEntry::args));
}
}  // namespace tw::zodovud::js

namespace tw::features::ext::engine {

// --- records carried by the events ---------------------------------------------------------

// A line typed into the REPL of a running job.
struct ExecuteCode {
  std::string code;
  bool operator==(const ExecuteCode&) const = default;
};
struct Command : std::variant<ExecuteCode> {
  using variant::variant;
};

// One call of an extension script's console: the host's own record. Its `level` is free text
// when read back ("info" reads and is kept); the console writes only the four method names.
using LogEntry = zodovud::js::LogEntry;

// How one call of an extension hook ended.
struct JsInvocationSuccess {
  nlohmann::json return_value;
  bool operator==(const JsInvocationSuccess&) const = default;
};
struct JsInvocationError {
  std::string error_message;
  bool operator==(const JsInvocationError&) const = default;
};
struct JsInvocationResult : std::variant<JsInvocationSuccess, JsInvocationError> {
  using variant::variant;
};

// The extension's verdict on a process exit.
struct OnExitComplete {
  bool operator==(const OnExitComplete&) const = default;
};
struct OnExitError {
  std::string error;
  bool operator==(const OnExitError&) const = default;
};
struct OnExitResult : std::variant<OnExitComplete, OnExitError> {
  using variant::variant;
};

// Prepared files by key. Ordered, so that writing what was read gives the same bytes.
using OutputFilesMap = std::map<std::string, std::string>;

// --- the events ----------------------------------------------------------------------------

namespace event {

using common::CurrentFileParams;
using common::MediaFileSource;
using service::osexec::ExitOutput;

struct FileAdded {
  MediaFileSource source;
  std::optional<CurrentFileParams> file_params_override;
  std::optional<nlohmann::json> presets_override;
  bool operator==(const FileAdded&) const = default;
};
struct JobEnqueued {
  bool operator==(const JobEnqueued&) const = default;
};
struct JobCancelled {
  CancelJobReason reason;
  bool operator==(const JobCancelled&) const = default;
};
struct JobStarted {
  nlohmann::json params;
  bool operator==(const JobStarted&) const = default;
};
struct JobUpdated {
  Job job;
  bool operator==(const JobUpdated&) const = default;
};
struct ExtensionJsMethodInvoked {
  std::string method;
  std::vector<nlohmann::json> args;
  std::uint64_t invocation_duration_microseconds = 0;
  JsInvocationResult invocation_result;
  bool operator==(const ExtensionJsMethodInvoked&) const = default;
};
struct ExtensionTemporaryDirectoryCreated {
  std::string path;
  bool operator==(const ExtensionTemporaryDirectoryCreated&) const = default;
};
struct ExtensionOutputFilesPrepared {
  OutputFilesMap files;
  bool operator==(const ExtensionOutputFilesPrepared&) const = default;
};
struct ExtensionStageStarted {
  JobStage stage;
  bool operator==(const ExtensionStageStarted&) const = default;
};
struct ExtensionStageExecutablePrepared {
  JobStage stage;
  ExecutionInfo execution_info;
  bool operator==(const ExtensionStageExecutablePrepared&) const = default;
};
struct ExtensionStageProcessStdoutLine {
  JobStage stage;
  ExecutionInfo execution_info;
  std::string line;
  bool operator==(const ExtensionStageProcessStdoutLine&) const = default;
};
struct ExtensionStageProcessStdoutLineHandlingResult {
  JobStage stage;
  ExecutionInfo execution_info;
  std::string line;
  OnNewLineResult result;
  bool operator==(const ExtensionStageProcessStdoutLineHandlingResult&) const = default;
};
struct ExtensionStageProcessStderrLine {
  JobStage stage;
  ExecutionInfo execution_info;
  std::string line;
  bool operator==(const ExtensionStageProcessStderrLine&) const = default;
};
struct ExtensionStageProcessStderrLineHandlingResult {
  JobStage stage;
  ExecutionInfo execution_info;
  std::string line;
  OnNewLineResult result;
  bool operator==(const ExtensionStageProcessStderrLineHandlingResult&) const = default;
};
struct ExtensionStageProcessExit {
  JobStage stage;
  ExecutionInfo execution_info;
  ExitOutput output;
  bool operator==(const ExtensionStageProcessExit&) const = default;
};
struct ExtensionStageProcessExitHandlingResult {
  JobStage stage;
  ExecutionInfo execution_info;
  ExitOutput output;
  OnExitResult result;
  bool operator==(const ExtensionStageProcessExitHandlingResult&) const = default;
};
struct ExtensionStageFinished {
  JobStage stage;
  bool is_success = false;
  std::optional<std::string> error_message;
  bool operator==(const ExtensionStageFinished&) const = default;
};
struct JobFinished {
  bool is_success = false;
  std::optional<std::string> error_message;
  bool operator==(const JobFinished&) const = default;
};
struct OutputSizeRetryCandidateMeasured {
  std::uint64_t iteration_index = 0;
  std::string quality;
  std::uint64_t input_size = 0;
  std::uint64_t output_size = 0;
  std::uint64_t output_files_count = 0;
  bool retry_enabled = false;
  bool operator==(const OutputSizeRetryCandidateMeasured&) const = default;
};
struct OutputSizeRetrySelected {
  std::uint64_t iteration_index = 0;
  std::string current_quality;
  std::string next_quality;
  bool operator==(const OutputSizeRetrySelected&) const = default;
};
struct OutputSizeRetryUnavailable {
  std::uint64_t iteration_index = 0;
  std::string quality;
  std::string reason;
  bool operator==(const OutputSizeRetryUnavailable&) const = default;
};
struct OutputSizeRetrySkippedByPolicy {
  std::string rule_id;
  std::string input_extension;
  std::vector<std::string> output_extensions;
  bool operator==(const OutputSizeRetrySkippedByPolicy&) const = default;
};
struct OutputSizeRetryPolicyRuleInvalid {
  std::optional<std::uint64_t> rule_index;
  std::optional<std::string> rule_id;
  std::string details;
  bool operator==(const OutputSizeRetryPolicyRuleInvalid&) const = default;
};
struct OutputSizeRetryCandidateCleaned {
  std::uint64_t iteration_index = 0;
  std::string quality;
  std::uint64_t paths_count = 0;
  bool operator==(const OutputSizeRetryCandidateCleaned&) const = default;
};
struct OutputSizeRetryFailureFallback {
  std::uint64_t failed_iteration_index = 0;
  std::uint64_t fallback_iteration_index = 0;
  std::string error_message;
  bool operator==(const OutputSizeRetryFailureFallback&) const = default;
};
struct JobError {
  std::string error_message;
  bool operator==(const JobError&) const = default;
};
struct ExtensionConsoleLog {
  LogEntry entry;
  bool operator==(const ExtensionConsoleLog&) const = default;
};
struct ExtensionReplCommand {
  Command command;
  ExecutionResult result;
  std::uint64_t invocation_duration_microseconds = 0;
  bool operator==(const ExtensionReplCommand&) const = default;
};

}  // namespace event

// The variants in their fixed order, which the reader's unknown-variant text lists.
struct InnerEvent
    : std::variant<event::FileAdded, event::JobEnqueued, event::JobCancelled, event::JobStarted,
                   event::JobUpdated, event::ExtensionJsMethodInvoked,
                   event::ExtensionTemporaryDirectoryCreated, event::ExtensionOutputFilesPrepared,
                   event::ExtensionStageStarted, event::ExtensionStageExecutablePrepared,
                   event::ExtensionStageProcessStdoutLine,
                   event::ExtensionStageProcessStdoutLineHandlingResult,
                   event::ExtensionStageProcessStderrLine,
                   event::ExtensionStageProcessStderrLineHandlingResult,
                   event::ExtensionStageProcessExit, event::ExtensionStageProcessExitHandlingResult,
                   event::ExtensionStageFinished, event::JobFinished,
                   event::OutputSizeRetryCandidateMeasured, event::OutputSizeRetrySelected,
                   event::OutputSizeRetryUnavailable, event::OutputSizeRetrySkippedByPolicy,
                   event::OutputSizeRetryPolicyRuleInvalid, event::OutputSizeRetryCandidateCleaned,
                   event::OutputSizeRetryFailureFallback, event::JobError,
                   event::ExtensionConsoleLog, event::ExtensionReplCommand> {
  using variant::variant;
};

// --- wire forms ----------------------------------------------------------------------------

constexpr auto wire_description(wire::For<Command>) {
  using namespace wire;
  return internally_tagged<Command>(
      "Command", "type", variant<ExecuteCode>("ExecuteCode", field("code", &ExecuteCode::code)));
}

constexpr auto wire_description(wire::For<JsInvocationResult>) {
  using namespace wire;
  return internally_tagged<JsInvocationResult>(
      "JsInvocationResult", "type",
      variant<JsInvocationSuccess>("success",
                                   field("return_value", &JsInvocationSuccess::return_value)),
      variant<JsInvocationError>("error",
                                 field("error_message", &JsInvocationError::error_message)));
}

constexpr auto wire_description(wire::For<OnExitResult>) {
  using namespace wire;
  return internally_tagged<OnExitResult>(
      "OnExitResult", "type", variant<OnExitComplete>("complete"),
      variant<OnExitError>("error", field("error", &OnExitError::error)));
}

// --- entry points --------------------------------------------------------------------------

// Appends the event's stored JSON text to `out`. Never fails.
void serialize_inner_event(const InnerEvent& event, std::string& out);
// The event as the member `event` of an object being written.
void serialize_inner_event_member(wire::Writer& w, const InnerEvent& event);

// Reads one event from the start of a stored text: exactly one JSON value, nothing but white
// space after it, nesting below 128 levels.
Result<InnerEvent> deserialize_inner_event(std::string_view text);

// The REPL command's `command` argument; its tag must be a string here.
Result<Command> repl_command_read(const nlohmann::json& value);
Result<ExecutionResult> repl_result_read(const nlohmann::json& value);
Result<LogEntry> log_entry_read(const nlohmann::json& value);
Result<JobStage> job_stage_read(const nlohmann::json& value);

// The display form of a stage's call in ExecutionInfo::command_line: the path, one space, the
// arguments joined by single spaces. Nothing is quoted: it is for people, never for starting.
std::string execution_info_command_line(std::string_view executable_absolute_path,
                                        const std::vector<std::string>& args);

// --- cancel reasons ------------------------------------------------------------------------

CancelJobReason cancel_job_reason_new(std::string reason);
// A copy of `reason` whose causes end with `cause`.
CancelJobReason cancel_job_reason_with_cause(const CancelJobReason& reason, CancelJobReason cause);

}  // namespace tw::features::ext::engine

// The event's reader and writer are compiled once, in debug_event.cpp: the description of its
// variants instantiates the kit's templates wherever it is seen, which cost every unit that
// includes this header a noticeable part of its front end.
template <>
struct tw::wire::Codec<tw::features::ext::engine::InnerEvent> {
  using Value = tw::features::ext::engine::InnerEvent;
  static bool read(Node n, Context& c, Value& out);
  static void write(Writer& w, const Value& v);
};
