#include "features/ext/engine/debug_event.h"

namespace tw::features::ext::engine {

void serialize_inner_event(const InnerEvent& event, std::string& out) {
  wire::write_json(out, event);
}

void serialize_inner_event_member(wire::Writer& w, const InnerEvent& event) {
  wire::write_member(w, "event", event);
}

Result<InnerEvent> deserialize_inner_event(std::string_view text) {
  return wire::read_json<InnerEvent>(text);
}

Result<Command> repl_command_read(const nlohmann::json& value) {
  return wire::read_value<Command>(value);
}

Result<ExecutionResult> repl_result_read(const nlohmann::json& value) {
  return wire::read_value<ExecutionResult>(value);
}

Result<LogEntry> log_entry_read(const nlohmann::json& value) {
  return wire::read_value<LogEntry>(value);
}

Result<JobStage> job_stage_read(const nlohmann::json& value) {
  return wire::read_value<JobStage>(value);
}

std::string execution_info_command_line(std::string_view executable_absolute_path,
                                        const std::vector<std::string>& args) {
  std::string line(executable_absolute_path);
  line += ' ';
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i) line += ' ';
    line += args[i];
  }
  return line;
}

CancelJobReason cancel_job_reason_new(std::string reason) {
  return CancelJobReason{std::move(reason), std::nullopt, {}};
}

CancelJobReason cancel_job_reason_with_cause(const CancelJobReason& reason, CancelJobReason cause) {
  CancelJobReason out = reason;
  out.causes.push_back(std::move(cause));
  return out;
}

}  // namespace tw::features::ext::engine
