/*
 * Turns a job's parameters into the record its hooks receive, and names, creates and clears the
 * directories of the job's iterations. The run name ties these together: whoever starts an
 * iteration builds it here, the temporary directory takes it as its last component, and the
 * removal finds folders by its leading part alone. Creation checks the name before it touches any
 * path, then joins, resolves and creates, and each step adds its own error context.
 */
#include "features/ext/engine/iteration_records.h"

#include <fmt/format.h>

#include "zodovud/path/checked_join.h"
#include "zodovud/path/fs.h"

namespace tw::features::ext::engine {

jsbridge::InputParams job_input_params(const JobParams& job) {
  jsbridge::InputParams input;
  input.id = job.id;
  input.media_type = job.media_type;
  input.files_params = job.files_params;
  input.presets_global = job.presets_global;
  // A null override leaves the member unset; the extended JSON still shows "presetsOverride" as
  // null.
  if (!job.presets_override.is_null()) input.presets_override = job.presets_override;
  return input;
}

Result<nlohmann::json> job_input_params_to_json(const JobParams& job, bool extended) {
  return jsbridge::job_input_params_to_json(job_input_params(job), extended);
}

std::string job_iteration_run_name(std::string_view job_id, std::uint64_t iteration_index) {
  return fmt::format("{}-iteration-{}", job_id, iteration_index);
}

void job_intermediate_folders_remove_blocking(const std::string& intermediate,
                                              std::string_view job_id) {
  auto names = zodovud::path::blocking::list_names(intermediate);
  if (!names) return;
  // The closing "-iteration-" keeps ids apart: for "file_1" the prefix skips
  // "file_10-iteration-0". It must match the format in job_iteration_run_name.
  const std::string prefix = std::string(job_id) + "-iteration-";
  for (const std::string& name : *names) {
    // The result is dropped so that one folder that can't be removed doesn't stop the others.
    if (name.starts_with(prefix))
      (void)zodovud::path::blocking::remove_dir_all(intermediate + "/" + name);
  }
}

boost::asio::awaitable<Result<std::string>> engine_create_job_temp_dir(
    runtime::Runtime& runtime, const platform::shell::PathResolver& resolver,
    std::string run_name) {
  // The run name becomes one directory below the cache base and nothing else.
  TW_CO_RETURN_IF_ERROR(zodovud::path::checked_file_name(run_name), "cli-ext-new-tmp-dir-path");
  TW_CO_ASSIGN_OR_RETURN(
      const std::string relative,
      zodovud::path::fs_join_path_to_string({std::string(kJobTempDirName), run_name}),
      "cli-ext-new-tmp-dir-path");
  auto resolved = resolver.resolve(relative, platform::shell::BaseDirectory::kAppCache);
  if (!resolved) {
    // The last context added is the outermost, so callers see "cli-ext-new-tmp-dir" and the path
    // stays in the detail.
    co_return std::unexpected(std::move(resolved)
                                  .error()
                                  .context(fmt::format("resolve-path-error path={}", relative))
                                  .context("cli-ext-new-tmp-dir"));
  }
  std::string directory = resolved->string();
  TW_CO_RETURN_IF_ERROR(co_await zodovud::path::fs_create_dir_all(runtime, directory),
                        "cli-ext-new-tmp-dir-create");
  co_return directory;
}

}  // namespace tw::features::ext::engine
