// The records with which the extension engine describes a job and the external processes it
// runs: where a job stands (Job, JobProgress, JobStage), what program a stage started
// (ExecutionInfo), what the extension made of an output line (OnNewLineResult), why a job was
// cancelled (CancelJobReason) and what a REPL command returned (ExecutionResult). Debug traces
// store them, the front end receives some of them; their JSON forms are fixed here and every
// optional member is written, as null when it has no value. `Job` alone is externally tagged:
// {"Queued":{"id":"j1","input_file_path":"/a.mp4"}}.
//
//   Job job = JobQueued{"j1", "/in/a.mp4"};
//   std::string text = tw::wire::write_json(job);
//   auto back = tw::wire::read_json<Job>(text);
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "utils/wire/wire.h"

namespace tw::features::ext::engine {

// camelCase members, also inside the snake_case trace events.
struct JobStage {
  // Code builds these records by position, as in JobStage{"stage-0", 0, 3, "Video"}, so swapping
  // two members of the same type would still compile and mix up their values.
  std::string id;
  // With total_stages 3 the stages are 0, 1 and 2; add one to show a position to a person.
  std::uint64_t stage_index = 0;  // zero-based
  std::uint64_t total_stages = 0;
  std::optional<std::string> extension_name;
  bool operator==(const JobStage&) const = default;
};

// The argument list and the command line are stored separately and neither is derived here, so
// whoever fills the record must keep them in agreement.
struct ExecutionInfo {
  std::string executable_id;
  std::string executable_absolute_path;
  std::vector<std::string> args;
  std::string command_line;
  bool operator==(const ExecutionInfo&) const = default;
};

// The alternatives without members carry their whole meaning in their type, so two values of one
// such type always compare equal.
struct OnNewLineSkip {
  bool operator==(const OnNewLineSkip&) const = default;
};
struct OnNewLineProgressIndeterminate {
  bool operator==(const OnNewLineProgressIndeterminate&) const = default;
};
// Equality compares the float exactly, so a recomputed percentage that differs in its last bit
// counts as a different result.
struct OnNewLineProgress {
  float percentage = 0;
  bool operator==(const OnNewLineProgress&) const = default;
};
struct OnNewLineError {
  std::string error;
  bool operator==(const OnNewLineError&) const = default;
};
// A struct derived from the variant is a type of its own, to which the wire description below can
// attach. The inherited constructors let a plain alternative convert to it, and a
// default-constructed value is the first alternative, skip.
struct OnNewLineResult : std::variant<OnNewLineSkip, OnNewLineProgressIndeterminate,
                                      OnNewLineProgress, OnNewLineError> {
  using variant::variant;
};

// The REPL's execution result (`Result` of the REPL; named so here to stay clear of tw::Result).
struct ExecutionSuccess {
  std::string output;
  bool operator==(const ExecutionSuccess&) const = default;
};
struct ExecutionError {
  std::string error;
  bool operator==(const ExecutionError&) const = default;
};
// Default construction gives ExecutionSuccess with empty output, so a result must be assigned
// explicitly before it can report a failure.
struct ExecutionResult : std::variant<ExecutionSuccess, ExecutionError> {
  using variant::variant;
};

// A tree of reasons: each cause is again a full record with its own causes. The vector makes the
// recursion possible, because it may be declared while the element type is still incomplete; an
// optional or a direct member could not. Equality descends through the whole tree and depends on
// the order of the causes.
struct CancelJobReason {
  std::string reason;
  std::optional<std::string> error;
  std::vector<CancelJobReason> causes;
  bool operator==(const CancelJobReason&) const = default;
};

struct OutputFileInfo {
  std::string path;
  std::uint64_t size = 0;
  bool operator==(const OutputFileInfo&) const = default;
};

struct JobSharedValues {
  std::string input_file_path;
  // No value and an empty list are different states: the first is written as null, the second as
  // [], and they compare unequal.
  std::optional<std::vector<OutputFileInfo>> output_files;
  bool operator==(const JobSharedValues&) const = default;
};

// The order of the enumerators is tied to the list of names in the wire description below. A new
// kind needs its name at the same position there, or later kinds would be written under a
// neighbour's name.
enum class JobErrorKind : std::uint8_t {
  input_file_unavailable,
  input_file_unreadable,
  output_directory_unavailable,
  output_would_replace_input,
  invalid_output_format,
  invalid_frame_rate,
  invalid_tool_arguments,
};

struct JobProgressIndeterminate {
  bool operator==(const JobProgressIndeterminate&) const = default;
};
struct JobProgressDeterminate {
  float percentage = 0;
  bool operator==(const JobProgressDeterminate&) const = default;
};
// Indeterminate comes first, so a JobRunning built without a progress value starts as
// indeterminate instead of at 0 percent.
struct JobProgress : std::variant<JobProgressIndeterminate, JobProgressDeterminate> {
  using variant::variant;
};

// Queued and pending jobs hold the same data; the type alone tells them apart, in C++ by the
// alternative held and in JSON by the outer key.
struct JobQueued {
  std::string id;
  std::string input_file_path;
  bool operator==(const JobQueued&) const = default;
};
struct JobPending {
  std::string id;
  std::string input_file_path;
  bool operator==(const JobPending&) const = default;
};
// Progress and stage exist in this state together: the progress says how far, the stage says where
// in the pipeline.
struct JobRunning {
  std::string id;
  std::string input_file_path;
  JobProgress progress;
  JobStage stage;
  bool operator==(const JobRunning&) const = default;
};
struct JobCompleted {
  std::string id;
  std::string input_file_path;
  JobStage stage;
  // Absent shared values are null in JSON, which is distinct from a present object whose
  // output_files is null.
  std::optional<JobSharedValues> shared_values;
  std::optional<std::uint64_t> duration_millis;
  bool operator==(const JobCompleted&) const = default;
};
// The order here is also the order of positional initialisation, with error_kind between the
// message and the stage. The kind is empty when the failure matches none of the listed ones, and
// the message then stands alone.
struct JobError {
  std::string id;
  std::string input_file_path;
  std::string error;
  std::optional<JobErrorKind> error_kind;
  JobStage stage;
  std::vector<std::string> relevant_stdout;
  std::vector<std::string> relevant_stderr;
  std::optional<std::uint64_t> duration_millis;
  bool operator==(const JobError&) const = default;
};
// The alternatives are tried by type, not by position, when a state record converts to a Job. A
// default-constructed Job is a queued one with an empty id and path.
struct Job : std::variant<JobQueued, JobPending, JobRunning, JobCompleted, JobError> {
  using variant::variant;
};

// --- wire forms ------------------------------------------------------------------------------

constexpr auto wire_description(wire::For<JobStage>) {
  using namespace wire;
  // The keys are spelled out, so renaming a C++ member leaves the JSON unchanged, while changing a
  // string here breaks stored traces and their readers.
  return record("JobStage", field("id", &JobStage::id), field("stageIndex", &JobStage::stage_index),
                field("totalStages", &JobStage::total_stages),
                field("extensionName", &JobStage::extension_name));
}

constexpr auto wire_description(wire::For<ExecutionInfo>) {
  using namespace wire;
  return record("ExecutionInfo", field("executable_id", &ExecutionInfo::executable_id),
                field("executable_absolute_path", &ExecutionInfo::executable_absolute_path),
                field("args", &ExecutionInfo::args),
                field("command_line", &ExecutionInfo::command_line));
}

constexpr auto wire_description(wire::For<OnNewLineResult>) {
  using namespace wire;
  // The tag sits beside the alternative's own members: a progress of 12.5 becomes
  // {"type":"progress","percentage":12.5}, and a skip has the tag alone.
  return internally_tagged<OnNewLineResult>(
      "OnNewLineResult", "type", variant<OnNewLineSkip>("skip"),
      variant<OnNewLineProgressIndeterminate>("progressIndeterminate"),
      variant<OnNewLineProgress>("progress", field("percentage", &OnNewLineProgress::percentage)),
      variant<OnNewLineError>("error", field("error", &OnNewLineError::error)));
}

constexpr auto wire_description(wire::For<ExecutionResult>) {
  using namespace wire;
  // The described name is "Result", unlike the C++ type, while the tags repeat the names of the
  // alternatives.
  return internally_tagged<ExecutionResult>(
      "Result", "type",
      variant<ExecutionSuccess>("ExecutionSuccess", field("output", &ExecutionSuccess::output)),
      variant<ExecutionError>("ExecutionError", field("error", &ExecutionError::error)));
}

constexpr auto wire_description(wire::For<CancelJobReason>) {
  using namespace wire;
  // The causes use this same description again, so nesting needs no extra code. A leaf reads
  // {"reason":"stopped","error":null,"causes":[]}.
  return record("CancelJobReason", field("reason", &CancelJobReason::reason),
                field("error", &CancelJobReason::error), field("causes", &CancelJobReason::causes));
}

constexpr auto wire_description(wire::For<OutputFileInfo>) {
  using namespace wire;
  return record("OutputFileInfo", field("path", &OutputFileInfo::path),
                field("size", &OutputFileInfo::size));
}

constexpr auto wire_description(wire::For<JobSharedValues>) {
  using namespace wire;
  return record("JobSharedValues", field("input_file_path", &JobSharedValues::input_file_path),
                field("output_files", &JobSharedValues::output_files));
}

constexpr auto wire_description(wire::For<JobErrorKind>) {
  // Names are matched to enumerators by position, from input_file_unavailable to
  // invalid_tool_arguments. The count and the order must both follow the enum.
  return wire::tagged_names<JobErrorKind>("JobErrorKind", "type", "inputFileUnavailable",
                                          "inputFileUnreadable", "outputDirectoryUnavailable",
                                          "outputWouldReplaceInput", "invalidOutputFormat",
                                          "invalidFrameRate", "invalidToolArguments");
}

constexpr auto wire_description(wire::For<JobProgress>) {
  using namespace wire;
  // The determinate form holds the bare number instead of an object, so 42.5 percent is
  // {"determinate":42.5}.
  return externally_tagged<JobProgress>(
      "JobProgress", variant<JobProgressIndeterminate>("indeterminate"),
      newtype_variant<JobProgressDeterminate>("determinate", &JobProgressDeterminate::percentage));
}

constexpr auto wire_description(wire::For<Job>) {
  using namespace wire;
  // Each state becomes a single outer key around its members. Nested records keep their own
  // spelling, so a running job has "input_file_path" beside a stage with "stageIndex", and its
  // progress appears as {"determinate":42.5} under "progress".
  return externally_tagged<Job>(
      "Job",
      variant<JobQueued>("Queued", field("id", &JobQueued::id),
                         field("input_file_path", &JobQueued::input_file_path)),
      variant<JobPending>("Pending", field("id", &JobPending::id),
                          field("input_file_path", &JobPending::input_file_path)),
      variant<JobRunning>("Running", field("id", &JobRunning::id),
                          field("input_file_path", &JobRunning::input_file_path),
                          field("progress", &JobRunning::progress),
                          field("stage", &JobRunning::stage)),
      variant<JobCompleted>("Completed", field("id", &JobCompleted::id),
                            field("input_file_path", &JobCompleted::input_file_path),
                            field("stage", &JobCompleted::stage),
                            field("shared_values", &JobCompleted::shared_values),
                            field("duration_millis", &JobCompleted::duration_millis)),
      variant<JobError>(
          "Error", field("id", &JobError::id), field("input_file_path", &JobError::input_file_path),
          field("error", &JobError::error), field("error_kind", &JobError::error_kind),
          field("stage", &JobError::stage), field("relevant_stdout", &JobError::relevant_stdout),
          field("relevant_stderr", &JobError::relevant_stderr),
          field("duration_millis", &JobError::duration_millis)));
}

// Writes `stage` as the member "stage" of a debug event under construction.
void serialize_job_stage_member(wire::Writer& w, const JobStage& stage);

// The REPL result as its own JSON text: {"type":"ExecutionSuccess","output":"..."}.
std::string serialize_execution_result(const ExecutionResult& result);

}  // namespace tw::features::ext::engine
