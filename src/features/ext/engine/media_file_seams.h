// What a job's iteration, its output files and its retries ask of the media-file handler and of
// the saved presets: the file's own processing settings, the selected saved preset's settings and
// the resolution of a job's file parameters (output directory and output file name built by the
// output-file name provider). The handler and the presets store are wired in at start-up; tests
// hand in plain functions.
//
//   MediaFileSeams seams{.per_file_params = ..., .selected_processing_settings = ...,
//                        .resolve_job_files_params = ...};
//   auto own = TW_TRY(seams.per_file_params(job.id));      // none: the file has no settings
//   auto files = co_await seams.resolve_job_files_params(own, job.input_file_path, presets);
#pragma once

#include <functional>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "features/common/current_file_params.h"
#include "features/ext/jsbridge/models.h"
#include "utils/error.h"

namespace tw::features::ext::engine {

// A saved preset's processing settings have the same four members as a file's own settings.
using ProcessingSettings = common::CurrentFileParams;

struct MediaFileSeams {
  // The file's own settings by its id (the job id); none when it has none, or when its output
  // directory, output file name and input-file behaviour are all unset.
  std::function<Result<std::optional<common::CurrentFileParams>>(const std::string& job_id)>
      per_file_params;
  // The selected saved preset's processing settings; a read failure is an error.
  std::function<boost::asio::awaitable<Result<ProcessingSettings>>()> selected_processing_settings;
  // The job's file parameters from its own settings (or none), its input path and its effective
  // presets: input path, extension and size, output directory, output file name.
  std::function<boost::asio::awaitable<Result<jsbridge::FilesParams>>(
      std::optional<common::CurrentFileParams> own, std::string input_file_path,
      nlohmann::json effective_presets)>
      resolve_job_files_params;
};

}  // namespace tw::features::ext::engine
