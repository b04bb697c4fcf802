/*
 * Turns a file's bare name into the full path a stage will use and creates the folder around it,
 * not the file itself. The entry coroutine picks one of two helpers by the placement. Both refuse
 * a bad name first, create the directory next and join the path last, so a refusal leaves the disk
 * as it was. Errors travel back as results, with contexts added on the way.
 */
#include "features/ext/engine/stage_file_path.h"

#include <variant>

#include <fmt/format.h>

#include "utils/utf8.h"
#include "zodovud/path/checked_join.h"
#include "zodovud/path/fs.h"

namespace tw::features::ext::engine {
namespace {

using ext::jsbridge::StagesFile;
using ext::jsbridge::StagesFileTemporary;

// Made here rather than on the blocking pool: a folder that is there already costs one stat, as
// `fs_paths_equal` makes on the same paths next, and the hop to the pool and back cost more than
// the calls, three times a job.
Result<void> create_dir_here(const std::string& directory) {
  return context(zodovud::path::blocking::create_dir_all(directory), "fs-create-dir-error");
}

// Both kinds carry the name in a field of the same name, so one generic visitor serves. The
// reference points into `file`, which must outlive it.
const std::string& name_with_extension(const StagesFile& file) {
  return std::visit([](const auto& f) -> const std::string& { return f.name_with_extension; },
                    static_cast<const StagesFile::variant&>(file));
}

boost::asio::awaitable<Result<std::string>> final_place(std::string output_directory,
                                                        const StagesFile& file) {
  // Tested first, so a temporary file gets this error whatever its name is.
  if (std::holds_alternative<StagesFileTemporary>(file)) {
    co_return fail("temporary-file-in-final-path");
  }
  const std::string& name = name_with_extension(file);
  // An absolute or parent-relative name would leave the output directory.
  TW_CO_RETURN_IF_ERROR(zodovud::path::checked_file_name(name));
  TW_CO_RETURN_IF_ERROR(create_dir_here(output_directory));
  co_return zodovud::path::fs_join_path_to_string({output_directory, name});
}

boost::asio::awaitable<Result<std::string>> intermediate_place(
    const platform::shell::PathResolver& resolver, const std::string& run_name,
    const StagesFile& file) {
  constexpr std::string_view kJoin = "output-file-intermediate-resolve-join-path";
  const std::string& name = name_with_extension(file);
  // A refused run name and a refused file name end in the same outer context; the wrapped error
  // tells them apart.
  for (const std::string* part : {&run_name, &name}) {
    TW_CO_RETURN_IF_ERROR(zodovud::path::checked_file_name(*part), std::string(kJoin));
  }
  TW_CO_ASSIGN_OR_RETURN(
      const std::string relative,
      zodovud::path::fs_join_path_to_string({std::string(kIntermediateOutputDirName), run_name}),
      std::string(kJoin));

  constexpr std::string_view kResolve = "output-file-intermediate-resolve-path";
  auto resolved = resolver.resolve(relative, platform::shell::BaseDirectory::kAppCache);
  if (!resolved) {
    co_return std::unexpected(std::move(resolved)
                                  .error()
                                  .context(fmt::format("resolve-path-error path={}", relative))
                                  .context(std::string(kResolve)));
  }
  std::string directory = resolved->string();
  // A path's bytes need not be UTF-8. The message names the relative path, not the bytes that
  // failed.
  if (!is_valid_utf8(directory)) {
    Error error(fmt::format("path-to-str-error: path={}", relative));
    co_return std::unexpected(std::move(error).context(std::string(kResolve)));
  }

  TW_CO_RETURN_IF_ERROR(create_dir_here(directory), "output-file-intermediate-create-dir");
  // The declared name goes last, so its extension stays the extension of the whole path.
  co_return zodovud::path::fs_join_path_to_string(
      {directory, fmt::format("{}{}.{}", kStageFileNamePrefix, run_name, name)});
}

}  // namespace

// The helpers hold `file` and `run_name` by reference, which stay valid across the awaits because
// this frame owns them. `resolver` is the caller's and must live until the result arrives.
boost::asio::awaitable<Result<std::string>> engine_resolve_stage_file_path(
    const platform::shell::PathResolver& resolver, std::string run_name,
    ext::jsbridge::FilesParams files_params, ext::jsbridge::StagesFile file,
    StageFilePlacement placement) {
  if (placement == StageFilePlacement::final_path) {
    auto path = co_await final_place(std::move(files_params.output_directory), file);
    co_return path;
  }
  auto path = co_await intermediate_place(resolver, run_name, file);
  co_return path;
}

}  // namespace tw::features::ext::engine
