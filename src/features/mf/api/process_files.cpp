#include "features/mf/api/process_files.h"

#include <optional>
#include <utility>
#include <variant>

#include <fmt/format.h>
#include <sys/stat.h>

#include "utils/debug_text.h"
#include "zodovud/path/fs.h"

namespace tw::features::mf::api {
namespace {

using boost::asio::awaitable;

// Links followed, as the caller expects of a path it names.
bool has_kind(const std::string& path, PathKind kind) {
  auto st = zodovud::path::blocking::stat_path(path);
  if (!st) return false;
  return kind == PathKind::file ? S_ISREG(st->st_mode) : S_ISDIR(st->st_mode);
}

awaitable<bool> exists(runtime::Runtime& rt, const std::string& path) {
  auto found = co_await zodovud::path::fs_exists(rt, path);
  co_return found&&* found;
}

}  // namespace

awaitable<Result<void>> ensure_path_exists(runtime::Runtime& rt, std::string path, PathKind kind,
                                           bool create_missing) {
  // The path as these texts quote it: a caller's value, cut as every door cuts one.
  const auto quoted = [&path] {
    return fmt::format("'{}'{}", excerpt_head(path), excerpt_tail(path));
  };
  if (!path.starts_with('/')) co_return fail("Path is not absolute: " + quoted());
  if (!co_await exists(rt, path)) {
    if (!create_missing) co_return fail("Path does not exist: " + quoted());
    auto created = co_await zodovud::path::fs_create_dir_all(rt, path);
    if (!created) {
      co_return fail(
          fmt::format("Couldn't create dir: {}, error: {}", quoted(), created.error().full_text()));
    }
    if (!co_await exists(rt, path)) co_return fail("Path does not exist: " + quoted());
  }
  if (!has_kind(path, kind)) {
    const char* what = kind == PathKind::file ? "file" : "directory";
    co_return fail(fmt::format("Path is not a {}: {}", what, quoted()));
  }
  co_return Result<void>{};
}

awaitable<Result<std::vector<InputFile>>> mf_api_process_files(
    runtime::Runtime& rt, std::vector<ProcessFilesRequestItem> items) {
  std::vector<InputFile> inputs;
  inputs.reserve(items.size());
  for (ProcessFilesRequestItem& item : items) {
    TW_CO_RETURN_IF_ERROR(
        co_await ensure_path_exists(rt, item.input_file_absolute_path, PathKind::file, false));
    if (item.output_directory) {
      if (const auto* custom =
              std::get_if<output_directory::CustomDirectory>(&*item.output_directory)) {
        TW_CO_RETURN_IF_ERROR(
            co_await ensure_path_exists(rt, custom->absolute_path, PathKind::directory, true));
      }
    }
    InputFile input;
    input.absolute_path = std::move(item.input_file_absolute_path);
    input.params = requested_file_params(item.output_directory, item.output_file_name,
                                         item.input_file_behaviour);
    input.presets_override = std::move(item.presets);
    inputs.push_back(std::move(input));
  }
  co_return inputs;
}

}  // namespace tw::features::mf::api
