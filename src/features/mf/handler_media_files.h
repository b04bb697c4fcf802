// The media-file handler's side of a job (`ext::engine::MediaFiles`): the file's own output
// settings from the handler's per-file store, the selected saved preset's processing settings, and
// the job's file parameters, which the output-file provider resolves.
//
//   HandlerMediaFiles media_files(handler);
//   EngineJobSteps steps(context, media_files);
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "features/ext/engine/media_files.h"
#include "features/mf/handler.h"

namespace tw::features::mf {

class HandlerMediaFiles final : public ext::engine::MediaFiles {
 public:
  explicit HandlerMediaFiles(std::shared_ptr<const Handler> handler)
      : handler_(std::move(handler)) {}

  // `media_files_per_file_output_params` of the file.
  boost::asio::awaitable<Result<std::optional<CurrentFileParams>>> per_file_params(
      std::string job_id) override;
  boost::asio::awaitable<Result<CurrentFileParams>> selected_processing_settings() override;
  // `media_presets_get_selected_reusable_preset`.
  boost::asio::awaitable<Result<nlohmann::json>> selected_reusable_preset(
      common::MediaType media_type) override;
  boost::asio::awaitable<Result<ext::jsbridge::FilesParams>> resolve_job_files_params(
      std::optional<CurrentFileParams> own, std::string input_file_path,
      nlohmann::json effective_presets,
      std::optional<common::OutputNameValues> name_values) override;

 private:
  std::shared_ptr<const Handler> handler_;
};

}  // namespace tw::features::mf
