/*
 * Turns the intermediate files of a finished iteration into `CandidateOutput` records.
 * `postprocess_files` first reads what holds for the whole job (per-file parameters, trash
 * question, metadata mode), then goes through the outputs in key order. For each it resolves and
 * checks the final path, decides whether to copy times, and hands the file to `finish_file`, which
 * changes it in place and measures it. An error from a lookup or a check ends the run without a
 * list, while a failed metadata or time step is reported and passed over.
 */
#include "features/ext/engine/postprocess.h"

#include <sys/stat.h>

#include <fmt/format.h>

#include "features/analytics/report.h"
#include "features/filemeta/file_times.h"
#include "zodovud/path/fs.h"

namespace tw::features::ext::engine {
namespace {

// Gives a size for regular files only; a directory counts as unreadable, not as the size of its
// entry. `stat` follows symbolic links, so a link gives its target's size.
std::optional<std::uint64_t> file_size(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

// The metadata, time and size steps of one file. Never fails: the two steps report their
// failures and the size falls back to 0.
std::uint64_t finish_file(ImageMetadataMode mode, bool copy_times, filemeta::ImageMetadataIo& io,
                          const std::string& input, const std::string& intermediate) {
  // The order of the three steps matters. Writing metadata changes the file, so it comes before
  // the times, which it would otherwise overwrite, and before the size, which it can alter.
  if (mode != ImageMetadataMode::none) {
    Result<void> applied;
    if (mode == ImageMetadataMode::copy) {
      auto metadata = io.read_metadata(input);
      // A failed read skips the write: the output keeps the metadata it had, and the read's error
      // is the one reported.
      applied = metadata ? io.write_metadata(*metadata, intermediate)
                         : Result<void>(fail(std::move(metadata).error()));
    } else {
      applied = io.clear_metadata(intermediate);
    }
    if (!applied) analytics::report_non_fatal_error("apply-image-metadata-exif", applied.error());
  }
  if (copy_times) {
    auto copied = filemeta::filemeta_copy_file_times(input, intermediate);
    if (!copied) analytics::report_non_fatal_error("copy-metadata-time", copied.error());
  }
  return file_size(intermediate).value_or(0);
}

}  // namespace

ImageMetadataMode image_metadata_mode(common::MediaType media_type,
                                      const nlohmann::json& effective_presets) {
  // The media type is decided first, so presets asking for "original" have no effect on a video,
  // gif or pdf.
  if (media_type != common::MediaType::image) return ImageMetadataMode::none;
  if (!effective_presets.is_object()) return ImageMetadataMode::clear;
  auto metadata = effective_presets.find("metadata");
  if (metadata == effective_presets.end() || !metadata->is_object()) {
    return ImageMetadataMode::clear;
  }
  auto type = metadata->find("type");
  // The comparison is exact: "Original" or a number falls through to `clear`.
  if (type != metadata->end() && type->is_string() && type->get<std::string>() == "original") {
    return ImageMetadataMode::copy;
  }
  return ImageMetadataMode::clear;
}

boost::asio::awaitable<bool> postprocess_read_copy_fs_metadata(service::kv_store::KvTable table) {
  std::string key(kEnableCopyFsMetadataKey);
  auto value = co_await service::kv_store::kv_store_get<bool>(std::move(table), std::move(key));
  // Three conditions in turn: the read succeeded, a value is stored, and that value is true. Each
  // guards the dereference in the next.
  co_return value&&* value&&** value;
}

boost::asio::awaitable<Result<std::vector<CandidateOutput>>> postprocess_files(
    const Postprocessing& with, const JobParams& job,
    const std::map<std::string, jsbridge::StagesFile>& files,
    const std::map<std::string, std::string>& prepared_files) {
  // Read once, ahead of the loop, so a failure here is returned even when the stages left no
  // output files.
  TW_CO_ASSIGN_OR_RETURN(const std::optional<common::CurrentFileParams> per_file,
                         co_await with.media_files.per_file_params(job.id));
  TW_CO_ASSIGN_OR_RETURN(const bool input_to_trash,
                         co_await job_input_moves_to_trash(with.media_files, job));
  // The merge of two JSON values cannot fail here, so the presets steps have no error of their
  // own.
  const ImageMetadataMode mode = image_metadata_mode(job.media_type, job_effective_presets(job));

  std::vector<CandidateOutput> outputs;
  for (const auto& [key, file] : files) {
    // Temporary files are skipped before the lookup below, so they need no prepared path.
    if (!std::holds_alternative<jsbridge::StagesFileOutput>(file)) continue;
    auto prepared = prepared_files.find(key);
    if (prepared == prepared_files.end()) {
      co_return fail(fmt::format("missing-intermediate-path {}", key));
    }
    const std::string intermediate = prepared->second;
    TW_CO_ASSIGN_OR_RETURN(auto final_path, co_await with.candidates.final_path(job, key, file));
    // Checked before `finish_file`, so a refused output has not been modified. When the input goes
    // to the trash the paths are not compared, since an output may then take the input's place.
    if (!input_to_trash && zodovud::path::fs_paths_equal(final_path, job.input_file_path)) {
      co_return fail("output-file-is-input-file");
    }
    bool copy_times = false;
    // The file's own choice wins even when it is false; the user setting is read only if that
    // choice is absent, and then once per output.
    if (per_file && per_file->enable_copy_fs_metadata) {
      copy_times = *per_file->enable_copy_fs_metadata;
    } else {
      copy_times = co_await with.settings.copy_fs_metadata_enabled();
    }

    // On the iteration's own instance thread, which nothing else waits on meanwhile: the hop to
    // the blocking pool and back cost more than the steps on a file the tools left without EXIF.
    const std::uint64_t size =
        finish_file(mode, copy_times, with.image_metadata, job.input_file_path, intermediate);
    outputs.push_back(CandidateOutput{intermediate, std::move(final_path), size});
  }
  co_return outputs;
}

}  // namespace tw::features::ext::engine
