// Post-processing of an iteration's outputs, after its last stage succeeded: for every output
// file the stages wrote in its intermediate location, check once more that its final path will
// not overwrite the input, give it the image metadata and file times the user's settings ask
// for, and measure it. Nothing is moved: finalisation later moves the kept candidate into place.
//
// Image metadata applies to image jobs only: the effective presets' "metadata"."type" "original"
// copies the input's EXIF into the output, any other type (or none) clears the output's. A failed
// metadata or time step is reported ("apply-image-metadata-exif", "copy-metadata-time") and the
// file is still returned; an unreadable size counts as 0.
//
// The neighbours it asks (the media-file handler's per-file parameters, the trash question of
// finalisation, the final-path resolution of the output-file name provider and the user
// setting) come in as `PostprocessServices`, so the iteration wires them once.
//
//   auto outputs = co_await postprocess_files(services, job, stages.files, prepared.files);
//   for (const CandidateOutput& o : *outputs) { ... o.intermediate_path, o.final_path ... }
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "features/common/current_file_params.h"
#include "features/ext/engine/iteration_records.h"
#include "features/ext/jsbridge/models.h"
#include "features/filemeta/image_metadata.h"
#include "service/kv_store/kv_table.h"
#include "utils/error.h"

namespace tw::runtime {
class Runtime;
}

namespace tw::features::ext::engine {

enum class ImageMetadataMode { copy, clear, none };

// `copy` for an image job whose effective presets hold "metadata": {"type": "original"},
// `clear` for any other image job, `none` for video, gif and pdf jobs.
ImageMetadataMode image_metadata_mode(common::MediaType media_type,
                                      const nlohmann::json& effective_presets);

struct PostprocessServices {
  // The job's own per-file parameters (`media_files_handler_per_file_params`), or none.
  std::function<Result<std::optional<common::CurrentFileParams>>(const std::string& job_id)>
      per_file_params;
  // Whether the job's input goes to the trash when it completes (`job_input_moves_to_trash`).
  std::function<boost::asio::awaitable<Result<bool>>(const JobParams& job)> input_moves_to_trash;
  // The final path of one output file: the file's overrides, the job's resolved file parameters
  // and the output-file name provider's final location, given the effective presets.
  std::function<boost::asio::awaitable<Result<std::string>>(
      const JobParams& job, const nlohmann::json& effective_presets, const std::string& file_key,
      const jsbridge::StagesFile& file)>
      resolve_final_path;
  // The user setting "enable_copy_fs_metadata": true only when a stored true is read.
  std::function<boost::asio::awaitable<bool>()> copy_fs_metadata_setting;
  std::shared_ptr<filemeta::ImageMetadataIo> image_metadata;
  // The file steps run on its blocking pool.
  runtime::Runtime* runtime = nullptr;
};

inline constexpr std::string_view kEnableCopyFsMetadataKey = "enable_copy_fs_metadata";

// The user setting "enable_copy_fs_metadata" of the user-settings table: true only when a stored
// true is read; absent, false, another value or a failed read all mean false (the failure is
// dropped). The reader `PostprocessServices::copy_fs_metadata_setting` binds.
boost::asio::awaitable<bool> postprocess_read_copy_fs_metadata(service::kv_store::KvTable table);

// Errors that end post-processing: the per-file parameters, the trash question, a file without
// intermediate path ("missing-intermediate-path {key}"), the final path, and an output whose
// final path is the input (canonical paths) while the input stays ("output-file-is-input-file").
boost::asio::awaitable<Result<std::vector<CandidateOutput>>> postprocess_files(
    const PostprocessServices& services, const JobParams& job,
    const std::map<std::string, jsbridge::StagesFile>& files,
    const std::map<std::string, std::string>& prepared_files);

}  // namespace tw::features::ext::engine
