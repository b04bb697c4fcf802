/*
 * Maps the request's tagged choices onto a file's own settings, one independent block per choice,
 * and then decides whether there are any settings to hand back.
 */
#include "features/mf/api_records.h"

namespace tw::features::mf {

std::optional<common::CurrentFileParams> requested_file_params(
    const std::optional<ProcessFilesRequestOutputDirectory>& output_directory,
    const std::optional<ProcessFilesRequestOutputFileName>& output_file_name,
    const std::optional<ProcessFilesRequestInputFileBehaviour>& input_file_behaviour) {
  using common::InputFileBehaviourParams;
  using common::OutputFileDirectoryParams;
  using common::OutputFileNameParams;
  common::CurrentFileParams params;
  if (output_directory) {
    // SavedPresets matches neither branch, so the member stays unset just as when the choice is
    // absent. A variant added to the request type would also be dropped silently until it gets a
    // branch.
    if (const auto* custom = std::get_if<output_directory::CustomDirectory>(&*output_directory))
      params.output_directory = OutputFileDirectoryParams::Custom{custom->absolute_path};
    else if (std::holds_alternative<output_directory::InputFileDirectory>(*output_directory))
      params.output_directory = OutputFileDirectoryParams::SameAsInput{};
  }
  if (output_file_name) {
    if (const auto* p = std::get_if<output_file_name::BuildFromPattern>(&*output_file_name))
      params.output_file_name = OutputFileNameParams::BuildFromPattern{p->pattern};
    else if (const auto* n = std::get_if<output_file_name::CustomName>(&*output_file_name))
      params.output_file_name = OutputFileNameParams::SpecificName{n->name};
  }
  if (input_file_behaviour) {
    if (std::holds_alternative<input_file_behaviour::Keep>(*input_file_behaviour))
      params.input_file_behaviour = InputFileBehaviourParams::Keep{};
    else if (std::holds_alternative<input_file_behaviour::MoveToTrash>(*input_file_behaviour))
      params.input_file_behaviour = InputFileBehaviourParams::MoveToTrash{};
  }
  // Three SavedPresets choices give no params at all, equal to an item with just a path, while
  // Keep alone gives params with that one member set.
  if (!params.output_directory && !params.output_file_name && !params.input_file_behaviour)
    return std::nullopt;
  return params;
}

}  // namespace tw::features::mf
