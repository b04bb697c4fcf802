#include "features/ext/engine/postprocess.h"

// g++ 12 pairs Asio's recycling allocator of coroutine frames with the wrong operator delete
// when it inlines these frames; the allocation and release do match.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <sys/stat.h>

#include <filesystem>

#include <fmt/format.h>

#include "features/analytics/report.h"
#include "features/filemeta/file_times.h"
#include "lib/runtime/runtime.h"

namespace tw::features::ext::engine {
namespace {

std::optional<std::uint64_t> file_size(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

// The metadata, time and size steps of one file, on a blocking thread. Never fails: the two
// steps report their failures and the size falls back to 0.
std::uint64_t finish_file(ImageMetadataMode mode, bool copy_times, filemeta::ImageMetadataIo* io,
                          const std::string& input, const std::string& intermediate) {
  if (mode != ImageMetadataMode::none && io) {
    Result<void> applied;
    if (mode == ImageMetadataMode::copy) {
      auto metadata = io->read_metadata(input);
      applied = metadata ? io->write_metadata(*metadata, intermediate)
                         : Result<void>(fail(std::move(metadata).error()));
    } else {
      applied = io->clear_metadata(intermediate);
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
  if (media_type != common::MediaType::image) return ImageMetadataMode::none;
  if (!effective_presets.is_object()) return ImageMetadataMode::clear;
  auto metadata = effective_presets.find("metadata");
  if (metadata == effective_presets.end() || !metadata->is_object()) {
    return ImageMetadataMode::clear;
  }
  auto type = metadata->find("type");
  if (type != metadata->end() && type->is_string() && type->get<std::string>() == "original") {
    return ImageMetadataMode::copy;
  }
  return ImageMetadataMode::clear;
}

bool engine_paths_equal(const std::string& a, const std::string& b) {
  const auto canonical = [](const std::string& p) {
    std::error_code ec;
    auto c = std::filesystem::canonical(p, ec);
    return ec ? std::filesystem::path(p) : c;
  };
  return canonical(a) == canonical(b);
}

boost::asio::awaitable<Result<std::vector<PostprocessedOutput>>> postprocess_files(
    const PostprocessServices& services, const JobParams& job,
    const std::map<std::string, jsbridge::StagesFile>& files,
    const std::map<std::string, std::string>& prepared_files) {
  std::optional<mf::CurrentFileParams> per_file;
  if (services.per_file_params) {
    auto params = services.per_file_params(job.id);
    if (!params) co_return fail(std::move(params).error());
    per_file = std::move(*params);
  }
  bool input_to_trash = false;
  if (services.input_moves_to_trash) {
    auto answer = co_await services.input_moves_to_trash(job);
    if (!answer) co_return fail(std::move(answer).error());
    input_to_trash = *answer;
  }
  auto presets = job_effective_presets(job);
  if (!presets) {
    co_return fail(std::move(presets).error().context("postprocess-files-metadata-result-presets"));
  }
  const ImageMetadataMode mode = image_metadata_mode(job.media_type, *presets);

  std::vector<PostprocessedOutput> outputs;
  for (const auto& [key, file] : files) {
    if (!std::holds_alternative<jsbridge::StagesFileOutput>(file)) continue;
    auto prepared = prepared_files.find(key);
    if (prepared == prepared_files.end()) {
      co_return fail(fmt::format("missing-intermediate-path {}", key));
    }
    const std::string intermediate = prepared->second;
    auto file_presets = job_effective_presets(job);
    if (!file_presets) {
      co_return fail(std::move(file_presets).error().context("postprocess-files-result-presets"));
    }
    if (!services.resolve_final_path) co_return fail("output-file-final-path-unavailable");
    auto final_path = co_await services.resolve_final_path(job, *file_presets, key, file);
    if (!final_path) co_return fail(std::move(final_path).error());
    if (!input_to_trash && engine_paths_equal(*final_path, job.input_file_path)) {
      co_return fail("output-file-is-input-file");
    }
    bool copy_times = false;
    if (per_file && per_file->enable_copy_fs_metadata) {
      copy_times = *per_file->enable_copy_fs_metadata;
    } else if (services.copy_fs_metadata_setting) {
      copy_times = co_await services.copy_fs_metadata_setting();
    }

    std::uint64_t size = 0;
    auto step = [mode, copy_times, io = services.image_metadata, input = job.input_file_path,
                 intermediate] {
      return finish_file(mode, copy_times, io.get(), input, intermediate);
    };
    if (services.runtime) {
      size = co_await runtime::spawn_blocking(*services.runtime, std::move(step));
    } else {
      size = step();
    }
    outputs.push_back(PostprocessedOutput{intermediate, std::move(*final_path), size});
  }
  co_return outputs;
}

}  // namespace tw::features::ext::engine
