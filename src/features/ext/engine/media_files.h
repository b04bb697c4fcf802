// MediaFiles: what a job asks of the media-file handler about its file: the file's own processing
// settings, the selected saved preset's settings, and the job's file parameters resolved from
// them (input path, extension and size, output directory, output file name built by the
// output-file name provider). The media-file handler implements it; until it exists, the wiring
// binds a stand-in, and tests script a fake.
//
// A job carries the file parameters it was started with (`JobParams::files_params`), and its
// iterations place their files by those. They are resolved again only for an output-size retry,
// whose lower quality can change a name built from a pattern with "{quality}", and for the
// import's validation run, whose trial job no trigger started.
//
// `selected_reusable_preset` gives the import's validation run the presets of its sample input.
//
// `job_input_moves_to_trash` answers from it whether a job's input goes to the trash once the
// job completes, which lets an output take the input's path.
//
//   auto own = co_await media_files.per_file_params(job.id);   // none: no settings of its own
//   auto files = co_await media_files.resolve_job_files_params(*own, job.input_file_path, presets);
//   bool to_trash = TW_TRY(co_await job_input_moves_to_trash(media_files, job));
#pragma once

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "features/common/current_file_params.h"
#include "features/common/media_type.h"
#include "features/common/output_name_values.h"
#include "features/ext/engine/job_params.h"
#include "features/ext/jsbridge/models.h"
#include "utils/error.h"

namespace tw::features::ext::engine {

class MediaFiles {
 public:
  virtual ~MediaFiles() = default;
  // The file's own settings by its id (the job id); none when it has none, or when its output
  // directory, output file name and input-file behaviour are all unset.
  virtual boost::asio::awaitable<Result<std::optional<common::CurrentFileParams>>> per_file_params(
      std::string job_id) = 0;
  // The selected saved preset's processing settings, one settings layer with every member set; a
  // read failure is an error.
  virtual boost::asio::awaitable<Result<common::CurrentFileParams>>
  selected_processing_settings() = 0;
  // The selected saved preset of a media type as the presets JSON a job takes; an error when
  // none is selected.
  virtual boost::asio::awaitable<Result<nlohmann::json>> selected_reusable_preset(
      common::MediaType media_type) = 0;
  // The job's file parameters from its own settings (or none), its input path, its effective
  // presets and the output-name values it was started with (none: read now). Asked for a retry's
  // presets and for the validation run's trial job only.
  virtual boost::asio::awaitable<Result<jsbridge::FilesParams>> resolve_job_files_params(
      std::optional<common::CurrentFileParams> own, std::string input_file_path,
      nlohmann::json effective_presets, std::optional<common::OutputNameValues> name_values) = 0;
};

// False for a `ClipboardMonitor` job without reading anything. Otherwise reads the file's own
// settings and then the selected preset's (always both; either failure is returned), and
// answers whether the own input-file behaviour, else the preset's, is `moveToTrash`.
boost::asio::awaitable<Result<bool>> job_input_moves_to_trash(MediaFiles& media_files,
                                                              const JobParams& job);

// The job's file parameters for these effective presets (an output-size retry's): its own
// settings, then their resolution over its input path.
boost::asio::awaitable<Result<jsbridge::FilesParams>> job_files_params(
    MediaFiles& media_files, const JobParams& job, nlohmann::json effective_presets);

}  // namespace tw::features::ext::engine
