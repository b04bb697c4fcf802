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
//   for (const PostprocessedOutput& o : *outputs) { ... o.intermediate_path, o.final_path ... }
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

#include "features/ext/engine/job_params.h"
#include "features/ext/jsbridge/models.h"
#include "features/filemeta/image_metadata.h"
#include "features/mf/input_file.h"
#include "utils/error.h"

namespace tw::runtime {
class Runtime;
}

namespace tw::features::ext::engine {

// One output of the iteration: where the stage wrote it, where it is to end up, its size.
struct PostprocessedOutput {
  std::string intermediate_path;
  std::string final_path;
  std::uint64_t size = 0;
  bool operator==(const PostprocessedOutput&) const = default;
};

enum class ImageMetadataMode { copy, clear, none };

// `copy` for an image job whose effective presets hold "metadata": {"type": "original"},
// `clear` for any other image job, `none` for video, gif and pdf jobs.
ImageMetadataMode image_metadata_mode(common::MediaType media_type,
                                      const nlohmann::json& effective_presets);

struct PostprocessServices {
  // The job's own per-file parameters (`media_files_handler_per_file_params`), or none.
  std::function<Result<std::optional<mf::CurrentFileParams>>(const std::string& job_id)>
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

// Errors that end post-processing: the per-file parameters, the trash question, the presets
// ("postprocess-files-metadata-result-presets", "postprocess-files-result-presets"), a file
// without intermediate path ("missing-intermediate-path {key}"), the final path, and an output
// whose final path is the input while the input stays ("output-file-is-input-file").
boost::asio::awaitable<Result<std::vector<PostprocessedOutput>>> postprocess_files(
    const PostprocessServices& services, const JobParams& job,
    const std::map<std::string, jsbridge::StagesFile>& files,
    const std::map<std::string, std::string>& prepared_files);

// Canonical forms compared, each falling back to the path itself when it cannot be resolved.
bool engine_paths_equal(const std::string& a, const std::string& b);

}  // namespace tw::features::ext::engine
