#include "features/mf/api/process_files.h"

#include <optional>
#include <utility>
#include <variant>

#include <fmt/format.h>
#include <sys/stat.h>

#include "utils/debug_text.h"
#include "zodovud/path/fs.h"
#include "zodovud/path/path_check.h"

namespace tw::features::mf::api {
namespace {

using boost::asio::awaitable;
using zodovud::path::ensure_path_exists;
using zodovud::path::path_kind_text;
using zodovud::path::PathKind;
using zodovud::path::quoted_path;

// The item's presets override must be what the saved presets it is merged over hold: an object of
// preset members, each a tagged object whose `type` names an option. A value of another shape
// would pass silently and mean nothing to the extension, so the submission is refused naming the
// member. Other shapes of a member (no `type`, a bare value) are left to the extensions' checks.
std::optional<std::string> presets_problem(std::size_t index,
                                           const std::optional<nlohmann::json>& presets) {
  if (!presets || presets->is_null()) return std::nullopt;
  const std::string member = fmt::format("files[{}].presets", index);
  if (!presets->is_object()) return "Invalid presets: " + member + " must be an object";
  for (const auto& [name, value] : presets->items()) {
    if (!value.is_object()) continue;
    const auto type = value.find("type");
    if (type != value.end() && !type->is_string())
      return fmt::format("Invalid presets: {}.{}.type must be a string", member, excerpt(name));
  }
  return std::nullopt;
}

// What `ensure_path_exists` answers for an input file, on the calling thread.
std::optional<std::string> input_file_problem(const std::string& path) {
  if (!path.starts_with('/')) return "Path is not absolute: " + quoted_path(path);
  auto st = zodovud::path::blocking::stat_path(path);
  if (!st) return "Path does not exist: " + quoted_path(path);
  if (!S_ISREG(st->st_mode))
    return fmt::format("Path is not a {}: {}", path_kind_text(PathKind::file), quoted_path(path));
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
    co_return std::pair{std::size_t{0},
                        "Path does not exist: " + quoted_path(items[0].input_file_absolute_path)};
  co_return std::move(*checked);
}

}  // namespace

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
    if (auto problem = presets_problem(i, item.presets)) co_return fail(std::move(*problem));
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
