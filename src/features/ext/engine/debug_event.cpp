/*
 * Turns InnerEvent values into their stored JSON text and back, with one compile-time table that
 * pairs the variants with their tags and member names. The serialize and deserialize functions
 * hand the event to the wire kit, which comes back to that table through the Codec members at the
 * end. The reader functions for the smaller records start from an already parsed JSON value
 * instead of text and return a Result that holds either the record or an error. Nothing here keeps
 * mutable state, so no call depends on an earlier one. The remaining helpers build the display
 * command line and nested cancel reasons.
 */
#include "features/ext/engine/debug_event.h"

namespace tw::features::ext::engine {

namespace {

// The variants stand in the order of InnerEvent's alternatives, which is also the order the
// unknown-variant error lists them in. A new event needs an alternative in the header and an entry
// here at the same place.
constexpr auto inner_event_description() {
  using namespace wire;
  using namespace event;
  using SL = ExtensionStageProcessStdoutLine;
  using SLR = ExtensionStageProcessStdoutLineHandlingResult;
  using EL = ExtensionStageProcessStderrLine;
  using ELR = ExtensionStageProcessStderrLineHandlingResult;
  using PX = ExtensionStageProcessExit;
  using PXR = ExtensionStageProcessExitHandlingResult;
  // Tags and member names are the stored format: after renaming one, texts already stored fail
  // with an unknown variant or a missing field. The order of the fields matters too. It is the
  // written order and the order in which the array form is read, so ["JobError","boom"] puts
  // "boom" into error_message. Swapping two string fields such as current_quality and next_quality
  // would silently exchange their values in that form.
  return internally_tagged<InnerEvent>(
      "InnerEvent", "type",
      variant<FileAdded>("FileAdded", field("source", &FileAdded::source),
                         field("file_params_override", &FileAdded::file_params_override),
                         field("presets_override", &FileAdded::presets_override)),
      variant<JobEnqueued>("JobEnqueued"),
      variant<JobCancelled>("JobCancelled", field("reason", &JobCancelled::reason)),
      variant<JobStarted>("JobStarted", field("params", &JobStarted::params)),
      variant<JobUpdated>("JobUpdated", field("job", &JobUpdated::job)),
      variant<ExtensionJsMethodInvoked>(
          "ExtensionJsMethodInvoked", field("method", &ExtensionJsMethodInvoked::method),
          field("args", &ExtensionJsMethodInvoked::args),
          field("invocation_duration_microseconds",
                &ExtensionJsMethodInvoked::invocation_duration_microseconds),
          field("invocation_result", &ExtensionJsMethodInvoked::invocation_result)),
      variant<ExtensionTemporaryDirectoryCreated>(
          "ExtensionTemporaryDirectoryCreated",
          field("path", &ExtensionTemporaryDirectoryCreated::path)),
      variant<ExtensionOutputFilesPrepared>("ExtensionOutputFilesPrepared",
                                            field("files", &ExtensionOutputFilesPrepared::files)),
      variant<ExtensionStageStarted>("ExtensionStageStarted",
                                     field("stage", &ExtensionStageStarted::stage)),
      variant<ExtensionStageExecutablePrepared>(
          "ExtensionStageExecutablePrepared",
          field("stage", &ExtensionStageExecutablePrepared::stage),
          field("execution_info", &ExtensionStageExecutablePrepared::execution_info)),
      variant<SL>("ExtensionStageProcessStdoutLine", field("stage", &SL::stage),
                  field("execution_info", &SL::execution_info), field("line", &SL::line)),
      variant<SLR>("ExtensionStageProcessStdoutLineHandlingResult", field("stage", &SLR::stage),
                   field("execution_info", &SLR::execution_info), field("line", &SLR::line),
                   field("result", &SLR::result)),
      variant<EL>("ExtensionStageProcessStderrLine", field("stage", &EL::stage),
                  field("execution_info", &EL::execution_info), field("line", &EL::line)),
      variant<ELR>("ExtensionStageProcessStderrLineHandlingResult", field("stage", &ELR::stage),
                   field("execution_info", &ELR::execution_info), field("line", &ELR::line),
                   field("result", &ELR::result)),
      variant<PX>("ExtensionStageProcessExit", field("stage", &PX::stage),
                  field("execution_info", &PX::execution_info), field("output", &PX::output)),
      variant<PXR>("ExtensionStageProcessExitHandlingResult", field("stage", &PXR::stage),
                   field("execution_info", &PXR::execution_info), field("output", &PXR::output),
                   field("result", &PXR::result)),
      variant<ExtensionStageFinished>(
          "ExtensionStageFinished", field("stage", &ExtensionStageFinished::stage),
          field("is_success", &ExtensionStageFinished::is_success),
          field("error_message", &ExtensionStageFinished::error_message)),
      variant<JobFinished>("JobFinished", field("is_success", &JobFinished::is_success),
                           field("error_message", &JobFinished::error_message)),
      variant<OutputSizeRetryCandidateMeasured>(
          "OutputSizeRetryCandidateMeasured",
          field("iteration_index", &OutputSizeRetryCandidateMeasured::iteration_index),
          field("quality", &OutputSizeRetryCandidateMeasured::quality),
          field("input_size", &OutputSizeRetryCandidateMeasured::input_size),
          field("output_size", &OutputSizeRetryCandidateMeasured::output_size),
          field("output_files_count", &OutputSizeRetryCandidateMeasured::output_files_count),
          field("retry_enabled", &OutputSizeRetryCandidateMeasured::retry_enabled)),
      variant<OutputSizeRetrySelected>(
          "OutputSizeRetrySelected",
          field("iteration_index", &OutputSizeRetrySelected::iteration_index),
          field("current_quality", &OutputSizeRetrySelected::current_quality),
          field("next_quality", &OutputSizeRetrySelected::next_quality)),
      variant<OutputSizeRetryUnavailable>(
          "OutputSizeRetryUnavailable",
          field("iteration_index", &OutputSizeRetryUnavailable::iteration_index),
          field("quality", &OutputSizeRetryUnavailable::quality),
          field("reason", &OutputSizeRetryUnavailable::reason)),
      variant<OutputSizeRetrySkippedByPolicy>(
          "OutputSizeRetrySkippedByPolicy",
          field("rule_id", &OutputSizeRetrySkippedByPolicy::rule_id),
          field("input_extension", &OutputSizeRetrySkippedByPolicy::input_extension),
          field("output_extensions", &OutputSizeRetrySkippedByPolicy::output_extensions)),
      variant<OutputSizeRetryPolicyRuleInvalid>(
          "OutputSizeRetryPolicyRuleInvalid",
          field("rule_index", &OutputSizeRetryPolicyRuleInvalid::rule_index),
          field("rule_id", &OutputSizeRetryPolicyRuleInvalid::rule_id),
          field("details", &OutputSizeRetryPolicyRuleInvalid::details)),
      variant<OutputSizeRetryCandidateCleaned>(
          "OutputSizeRetryCandidateCleaned",
          field("iteration_index", &OutputSizeRetryCandidateCleaned::iteration_index),
          field("quality", &OutputSizeRetryCandidateCleaned::quality),
          field("paths_count", &OutputSizeRetryCandidateCleaned::paths_count)),
      variant<OutputSizeRetryFailureFallback>(
          "OutputSizeRetryFailureFallback",
          field("failed_iteration_index", &OutputSizeRetryFailureFallback::failed_iteration_index),
          field("fallback_iteration_index",
                &OutputSizeRetryFailureFallback::fallback_iteration_index),
          field("error_message", &OutputSizeRetryFailureFallback::error_message)),
      variant<event::JobError>("JobError", field("error_message", &event::JobError::error_message)),
      variant<ExtensionConsoleLog>("ExtensionConsoleLog",
                                   field("entry", &ExtensionConsoleLog::entry)),
      variant<ExtensionReplCommand>(
          "ExtensionReplCommand", field("command", &ExtensionReplCommand::command),
          field("result", &ExtensionReplCommand::result),
          field("invocation_duration_microseconds",
                &ExtensionReplCommand::invocation_duration_microseconds)));
}

// Built once at compile time and used by both the reader and the writer below, so the two cannot
// disagree about a name or an order.
constexpr auto kInnerEventDescription = inner_event_description();

}  // namespace

// Text already in `out` stays in front of the event, so a caller that reuses a buffer must clear
// it first.
void serialize_inner_event(const InnerEvent& event, std::string& out) {
  wire::write_json(out, event);
}

// Adds a key and its value, not a whole document, so the caller must have an object open in `w`
// and must not write another `event` key into it.
void serialize_inner_event_member(wire::Writer& w, const InnerEvent& event) {
  wire::write_member(w, "event", event);
}

// Works on the text itself rather than on a parsed tree, so a repeated key is still visible: a
// second "type" is refused as a duplicate field, where nlohmann's parser would keep the last one.
Result<InnerEvent> deserialize_inner_event(std::string_view text) {
  return wire::read_json<InnerEvent>(text);
}

// The value is already a parsed tree, whose objects hold a key once and in sorted order. A
// duplicate key in the source text can therefore no longer be noticed here, and the tag need not
// come first.
Result<Command> repl_command_read(const nlohmann::json& value) {
  return wire::read_value<Command>(value);
}

// The tag selects ExecutionSuccess or ExecutionError. An ExecutionError that was read properly is
// a successful Result; the error side means that the value itself did not fit.
Result<ExecutionResult> repl_result_read(const nlohmann::json& value) {
  return wire::read_value<ExecutionResult>(value);
}

// The members of `args` must be strings: a number such as 1 is refused, not converted to "1".
Result<LogEntry> log_entry_read(const nlohmann::json& value) {
  return wire::read_value<LogEntry>(value);
}

// The keys are camelCase here, such as stageIndex, unlike the snake_case members of the events. A
// missing extensionName reads as empty.
Result<JobStage> job_stage_read(const nlohmann::json& value) {
  return wire::read_value<JobStage>(value);
}

// For "/t/ffmpeg" with "-i" and "a b" the result is "/t/ffmpeg -i a b", so the bounds between
// arguments are lost.
std::string execution_info_command_line(std::string_view executable_absolute_path,
                                        const std::vector<std::string>& args) {
  std::string line(executable_absolute_path);
  // Added even when there are no arguments, so "/t/ffmpeg" alone gives "/t/ffmpeg " with a space
  // at the end.
  line += ' ';
  for (std::size_t i = 0; i < args.size(); ++i) {
    // The first argument already has the space added above; a separator here as well would double
    // it.
    if (i) line += ' ';
    line += args[i];
  }
  return line;
}

// Starts a chain: no error text and no causes, which are written as null and [].
CancelJobReason cancel_job_reason_new(std::string reason) {
  return CancelJobReason{std::move(reason), std::nullopt, {}};
}

// The new cause may carry causes of its own, so repeated calls build a tree with the latest
// wrapper outermost.
CancelJobReason cancel_job_reason_with_cause(const CancelJobReason& reason, CancelJobReason cause) {
  CancelJobReason out = reason;
  // Appending keeps earlier causes in front, in the order they were added.
  out.causes.push_back(std::move(cause));
  return out;
}

}  // namespace tw::features::ext::engine

namespace tw::wire {

using tw::features::ext::engine::InnerEvent;
using tw::features::ext::engine::kInnerEventDescription;

// The guard is a named local so that it lasts through the whole read of the variant. It is asked
// first: when it refuses, the table is not consulted and `out` stays untouched.
bool Codec<InnerEvent>::read(Node n, Context& c, InnerEvent& out) {
  NestingGuard nesting(c);
  return nesting.ok() && kInnerEventDescription.read(n, c, out);
}

// There is no nesting guard on this side, so a value deeper than the reader accepts is still
// written.
void Codec<InnerEvent>::write(Writer& w, const InnerEvent& v) {
  kInnerEventDescription.write(w, v);
}

}  // namespace tw::wire
