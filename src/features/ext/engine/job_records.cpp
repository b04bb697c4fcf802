/*
 * Writes job records through the wire descriptions in the header, which alone decide the JSON
 * form.
 */
#include "features/ext/engine/job_records.h"

namespace tw::features::ext::engine {

void serialize_job_stage_member(wire::Writer& w, const JobStage& stage) {
  wire::write_member(w, "stage", stage);
}

std::string serialize_execution_result(const ExecutionResult& result) {
  return wire::write_json(result);
}

}  // namespace tw::features::ext::engine
