#include "features/mf/api/process_files.h"

#include <optional>
#include <utility>
#include <variant>

#include <fmt/format.h>
#include <sys/stat.h>

#include "zodovud/path/fs.h"

namespace tw::features::mf::api {
namespace {

using boost::asio::awaitable;
using common::InputFileBehaviourParams;
using common::OutputFileDirectoryParams;
using common::OutputFileNameParams;

std::optional<OutputFileNameParams> output_file_name_of(
    const std::optional<ProcessFilesRequestOutputFileName>& choice) {
  if (!choice) return std::nullopt;
  if (const auto* p = std::get_if<output_file_name::BuildFromPattern>(&*choice))
    return OutputFileNameParams::BuildFromPattern{p->pattern};
  if (const auto* n = std::get_if<output_file_name::CustomName>(&*choice))
    return OutputFileNameParams::SpecificName{n->name};
  return std::nullopt;
}

std::optional<InputFileBehaviourParams> input_file_behaviour_of(
    const std::optional<ProcessFilesRequestInputFileBehaviour>& choice) {
  if (!choice) return std::nullopt;
  if (std::holds_alternative<input_file_behaviour::Keep>(*choice))
    return InputFileBehaviourParams::Keep{};
  if (std::holds_alternative<input_file_behaviour::MoveToTrash>(*choice))
    return InputFileBehaviourParams::MoveToTrash{};
  return std::nullopt;
}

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

const char* kind_text(PathKind kind) {
  return kind == PathKind::file ? "file" : "directory";
}

// What `ensure_path_exists` answers for an input file, on the calling thread.
std::optional<std::string> input_file_problem(const std::string& path) {
  if (!path.starts_with('/')) return fmt::format("Path is not absolute: '{}'", path);
  auto st = zodovud::path::blocking::stat_path(path);
  if (!st) return fmt::format("Path does not exist: '{}'", path);
  if (!S_ISREG(st->st_mode))
    return fmt::format("Path is not a {}: '{}'", kind_text(PathKind::file), path);
  return std::nullopt;
}

// The index and text of the first item whose input file fails its check, all checked in one
// blocking task: a submission of thousands of paths must not wait a hand-over per path.
awaitable<std::optional<std::pair<std::size_t, std::string>>> first_bad_input(
    runtime::Runtime& rt, const std::vector<ProcessFilesRequestItem>& items) {
  auto check = [&items]() -> Result<std::optional<std::pair<std::size_t, std::string>>> {
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (auto problem = input_file_problem(items[i].input_file_absolute_path))
        return std::pair{i, std::move(*problem)};
    }
    return std::nullopt;
  };
  auto checked = co_await runtime::run_blocking(rt.blocking_executor(), check,
                                                zodovud::path::kBackgroundTaskFailed);
  // A check that could not run counts as the first path missing, as a failing existence check
  // does.
  if (!checked)
    co_return std::pair{std::size_t{0}, fmt::format("Path does not exist: '{}'",
                                                    items[0].input_file_absolute_path)};
  co_return std::move(*checked);
}

}  // namespace

awaitable<Result<void>> ensure_path_exists(runtime::Runtime& rt, std::string path, PathKind kind,
                                           bool create_missing) {
  if (!path.starts_with('/')) co_return fail(fmt::format("Path is not absolute: '{}'", path));
  if (!co_await exists(rt, path)) {
    if (!create_missing) co_return fail(fmt::format("Path does not exist: '{}'", path));
    auto created = co_await zodovud::path::fs_create_dir_all(rt, path);
    if (!created) {
      co_return fail(
          fmt::format("Couldn't create dir: '{}', error: {}", path, created.error().full_text()));
    }
    if (!co_await exists(rt, path)) co_return fail(fmt::format("Path does not exist: '{}'", path));
  }
  if (!has_kind(path, kind))
    co_return fail(fmt::format("Path is not a {}: '{}'", kind_text(kind), path));
  co_return Result<void>{};
}

awaitable<Result<std::vector<InputFile>>> mf_api_process_files(
    runtime::Runtime& rt, std::vector<ProcessFilesRequestItem> items) {
  std::vector<InputFile> inputs;
  if (items.empty()) co_return inputs;
  inputs.reserve(items.size());
  const auto bad = co_await first_bad_input(rt, items);
  for (std::size_t i = 0; i < items.size(); ++i) {
    ProcessFilesRequestItem& item = items[i];
    // The earlier items' output directories are created before a later item's failure, as when
    // each item was checked on its turn.
    if (bad && bad->first == i) co_return fail(bad->second);
    std::optional<OutputFileDirectoryParams> output_directory;
    if (item.output_directory) {
      if (const auto* custom =
              std::get_if<output_directory::CustomDirectory>(&*item.output_directory)) {
        TW_CO_RETURN_IF_ERROR(
            co_await ensure_path_exists(rt, custom->absolute_path, PathKind::directory, true));
        output_directory = OutputFileDirectoryParams::Custom{custom->absolute_path};
      } else if (std::holds_alternative<output_directory::InputFileDirectory>(
                     *item.output_directory)) {
        output_directory = OutputFileDirectoryParams::SameAsInput{};
      }
    }
    CurrentFileParams params{std::move(output_directory),
                             output_file_name_of(item.output_file_name),
                             input_file_behaviour_of(item.input_file_behaviour), std::nullopt};
    InputFile input;
    input.absolute_path = std::move(item.input_file_absolute_path);
    if (params.output_directory || params.output_file_name || params.input_file_behaviour)
      input.params = std::move(params);
    input.presets_override = std::move(item.presets);
    inputs.push_back(std::move(input));
  }
  co_return inputs;
}

}  // namespace tw::features::mf::api
