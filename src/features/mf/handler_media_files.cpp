/*
 * Adapts one shared `Handler` to the engine's seam: each method passes the handler's stores and
 * services to a free function and returns its result as it came. The adapter keeps no settings of
 * its own, so a change in those stores shows at the next call.
 */
#include "features/mf/handler_media_files.h"

#include <utility>

#include "features/mediapresets/file_settings.h"
#include "features/mf/output_file/files_params.h"

namespace tw::features::mf {

boost::asio::awaitable<Result<std::optional<CurrentFileParams>>> HandlerMediaFiles::per_file_params(
    std::string job_id) {
  // The lookup is a plain call with nothing to await, and the job's id serves directly as the key
  // of the per-file store.
  co_return media_files_per_file_output_params(*handler_->per_file_params, job_id);
}

boost::asio::awaitable<Result<CurrentFileParams>>
HandlerMediaFiles::selected_processing_settings() {
  co_return co_await mediapresets::media_presets_get_selected_processing_settings(
      handler_->media_presets_storage);
}

boost::asio::awaitable<Result<nlohmann::json>> HandlerMediaFiles::selected_reusable_preset(
    common::MediaType media_type) {
  co_return co_await mediapresets::media_presets_get_selected_reusable_preset(
      handler_->media_presets_storage, media_type);
}

boost::asio::awaitable<Result<ext::jsbridge::FilesParams>>
HandlerMediaFiles::resolve_job_files_params(std::optional<CurrentFileParams> own,
                                            std::string input_file_path,
                                            nlohmann::json effective_presets,
                                            std::optional<common::OutputNameValues> name_values) {
  // The arguments were taken by value and live in this coroutine's frame, so they can be moved on;
  // the runtime and the stores stay the handler's.
  co_return co_await output_file::resolve_job_files_params(
      *handler_->runtime, std::move(own), handler_->output_file_provider,
      handler_->media_presets_storage, std::move(input_file_path), std::move(effective_presets),
      std::move(name_values));
}

}  // namespace tw::features::mf
