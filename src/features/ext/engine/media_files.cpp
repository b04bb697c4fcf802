#include "features/ext/engine/media_files.h"

#include <utility>
#include <variant>

namespace tw::features::ext::engine {

boost::asio::awaitable<Result<bool>> job_input_moves_to_trash(MediaFiles& media_files,
                                                              const JobParams& job) {
  if (std::holds_alternative<common::source::ClipboardMonitor>(job.source)) co_return false;
  TW_CO_ASSIGN_OR_RETURN(const auto own, co_await media_files.per_file_params(job.id));
  TW_CO_ASSIGN_OR_RETURN(const auto preset, co_await media_files.selected_processing_settings());
  std::optional<common::InputFileBehaviourParams> behaviour;
  if (own && own->input_file_behaviour) behaviour = own->input_file_behaviour;
  if (!behaviour) behaviour = preset.input_file_behaviour;
  co_return behaviour&& std::holds_alternative<common::InputFileBehaviourParams::MoveToTrash>(
      *behaviour);
}

boost::asio::awaitable<Result<jsbridge::FilesParams>> job_files_params(
    MediaFiles& media_files, const JobParams& job, nlohmann::json effective_presets) {
  TW_CO_ASSIGN_OR_RETURN(auto own, co_await media_files.per_file_params(job.id));
  std::string input = job.input_file_path;
  co_return co_await media_files.resolve_job_files_params(
      std::move(own), std::move(input), std::move(effective_presets), job.name_values);
}

}  // namespace tw::features::ext::engine
