/*
 * Works out a job's input facts first, then its output directory, then its output name. Directory
 * and name each prefer the file's own setting and fall back to the selected preset, which is
 * loaded only when one of them needs it and then shared by both. A failure on the way ends the
 * coroutine at once, so a missing directory is reported before any name is built.
 */
#include "features/mf/output_file/files_params.h"

#include <filesystem>
#include <utility>
#include <variant>

#include "features/mediapresets/file_names.h"
#include "features/mediapresets/file_settings.h"
#include "zodovud/path/fs.h"

namespace tw::features::mf::output_file {
using common::OutputFileDirectoryParams;
using common::OutputFileNameParams;

namespace {

// Missing params and every choice other than Custom lead to the input's folder: "/videos/clip.mp4"
// gives "/videos", and a bare "clip.mp4" gives an empty text, not a failure.
Result<std::string> output_directory(const std::optional<OutputFileDirectoryParams>& params,
                                     const std::string& input) {
  if (params) {
    if (const auto* custom = std::get_if<OutputFileDirectoryParams::Custom>(&*params)) {
      return custom->directory;
    }
  }
  const std::filesystem::path path(input);
  // Only a path with something below its root has a parent ("/" and "" have none).
  if (!path.has_relative_path()) return fail("unknown-input-file-directory " + input);
  return path.parent_path().string();
}

}  // namespace

// Apart from the runtime, arguments are taken by value, because the coroutine suspends and still
// needs them afterwards; rt is a reference and has to outlive the call.
boost::asio::awaitable<Result<ext::jsbridge::FilesParams>> resolve_job_files_params(
    runtime::Runtime& rt, std::optional<common::CurrentFileParams> own, Provider provider,
    mediapresets::Storage presets_store, std::string input_file_path, nlohmann::json presets,
    std::optional<NameValues> values) {
  ext::jsbridge::FilesParams files;
  files.input_file_path = input_file_path;
  files.input_file_extension =
      mediapresets::file_name_extension_text(input_file_path).value_or(std::string());
  auto metadata = co_await zodovud::path::fs_file_metadata(rt, input_file_path);
  // An unreadable input therefore looks the same as an empty one.
  files.input_file_size = metadata ? metadata->size : 0;

  // The selected preset's settings, read once for both of the values the file has none of its
  // own for, so that the two come from one moment of the store.
  std::optional<common::CurrentFileParams> selected;
  std::optional<OutputFileDirectoryParams> directory;
  if (own && own->output_directory) {
    directory = own->output_directory;
  } else {
    TW_CO_ASSIGN_OR_RETURN(
        selected,
        co_await mediapresets::media_presets_get_selected_processing_settings(presets_store));
    directory = selected->output_directory;
  }
  TW_CO_ASSIGN_OR_RETURN(files.output_directory, output_directory(directory, input_file_path));

  std::optional<OutputFileNameParams> name;
  if (own && own->output_file_name) {
    name = own->output_file_name;
  } else {
    // Still empty only when the directory came from the file's own settings.
    if (!selected) {
      TW_CO_ASSIGN_OR_RETURN(
          selected,
          co_await mediapresets::media_presets_get_selected_processing_settings(presets_store));
    }
    // Moving is fine here, as selected is not read again and the directory was copied out of it.
    name = std::move(selected->output_file_name);
  }
  if (!name) name = OutputFileNameParams::BuildFromPattern{provider.default_pattern()};
  if (const auto* specific = std::get_if<OutputFileNameParams::SpecificName>(&*name)) {
    files.output_file_name = specific->name;
    co_return files;
  }
  // Relies on there being just these two kinds of name; another kind would make std::get throw.
  // The reference points into name, which lives in the coroutine frame across the await below.
  const auto& pattern = std::get<OutputFileNameParams::BuildFromPattern>(*name).pattern;
  // Reached for patterns only, so a specific name never causes the counter or the clock to be
  // read.
  if (!values) values = co_await output_file_name_values(provider);
  TW_CO_ASSIGN_OR_RETURN(
      files.output_file_name,
      output_file_name_build_with(provider, pattern, input_file_path, presets, *values));
  co_return files;
}

}  // namespace tw::features::mf::output_file
