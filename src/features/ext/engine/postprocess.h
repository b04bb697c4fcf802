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
// What it reaches comes in as `Postprocessing`, which the iteration builds over its own parts:
// the media-file handler (the file's own settings, the trash question of finalisation), the
// candidate files (the final paths), the user settings and the image-metadata access. The file
// steps run on the calling thread: the iteration calls it on its instance's own thread, which
// nothing else waits on meanwhile.
//
//   const Postprocessing with{media_files, candidates, settings, image_metadata};
//   auto outputs = co_await postprocess_files(with, job, stages.files, prepared.files);
//   for (const CandidateOutput& o : *outputs) { ... o.intermediate_path, o.final_path ... }
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "features/ext/engine/candidate_files.h"
#include "features/ext/engine/engine_settings.h"
#include "features/ext/engine/iteration_records.h"
#include "features/ext/engine/media_files.h"
#include "features/ext/jsbridge/models.h"
#include "features/filemeta/image_metadata.h"
#include "service/kv_store/kv_table.h"
#include "utils/error.h"

namespace tw::features::ext::engine {

enum class ImageMetadataMode { copy, clear, none };

// `copy` for an image job whose effective presets hold "metadata": {"type": "original"},
// `clear` for any other image job, `none` for video, gif and pdf jobs.
ImageMetadataMode image_metadata_mode(common::MediaType media_type,
                                      const nlohmann::json& effective_presets);

struct Postprocessing {
  // The job's own per-file parameters and whether its input goes to the trash.
  MediaFiles& media_files;
  // The final path of each output.
  CandidateFiles& candidates;
  // "enable_copy_fs_metadata" where the file's own settings do not say.
  EngineSettings& settings;
  filemeta::ImageMetadataIo& image_metadata;
};

inline constexpr std::string_view kEnableCopyFsMetadataKey = "enable_copy_fs_metadata";

// The user setting "enable_copy_fs_metadata" of the user-settings table: true only when a stored
// true is read; absent, false, another value or a failed read all mean false (the failure is
// dropped). `KvEngineSettings::copy_fs_metadata_enabled` reads it so.
boost::asio::awaitable<bool> postprocess_read_copy_fs_metadata(service::kv_store::KvTable table);

// Errors that end post-processing: the per-file parameters, the trash question, a file without
// intermediate path ("missing-intermediate-path {key}"), the final path, and an output whose
// final path is the input (canonical paths) while the input stays ("output-file-is-input-file").
boost::asio::awaitable<Result<std::vector<CandidateOutput>>> postprocess_files(
    const Postprocessing& with, const JobParams& job,
    const std::map<std::string, jsbridge::StagesFile>& files,
    const std::map<std::string, std::string>& prepared_files);

}  // namespace tw::features::ext::engine
