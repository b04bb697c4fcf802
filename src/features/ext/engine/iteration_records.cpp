#include "features/ext/engine/iteration_records.h"

#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "features/mediapresets/presets_merge.h"

namespace tw::features::ext::engine {

nlohmann::json job_effective_presets(const JobParams& job) {
  return mediapresets::media_presets_merge_values(job.presets_global, job.presets_override);
}

jsbridge::InputParams job_input_params(const JobParams& job) {
  jsbridge::InputParams input;
  input.id = job.id;
  input.media_type = job.media_type;
  input.files_params = job.files_params;
  input.presets_global = job.presets_global;
  if (!job.presets_override.is_null()) input.presets_override = job.presets_override;
  return input;
}

Result<nlohmann::json> job_input_params_to_json(const JobParams& job, bool extended) {
  return jsbridge::job_input_params_to_json(job_input_params(job), extended);
}

std::string job_iteration_run_name(std::string_view job_id, std::uint64_t iteration_index) {
  return fmt::format("{}-iteration-{}", job_id, iteration_index);
}

Result<std::string> engine_create_job_temp_dir(const platform::shell::PathResolver& resolver,
                                               std::string_view run_name) {
  // The run name becomes one directory below the cache base and nothing else.
  if (run_name.empty() || run_name == "." || run_name == ".." ||
      run_name.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos) {
    return fail(Error(fmt::format("not a single path component: {}", run_name))
                    .context("cli-ext-new-tmp-dir-path"));
  }
  const std::filesystem::path relative = std::filesystem::path(kJobTempDirName) / run_name;
  auto resolved = resolver.resolve(relative, platform::shell::BaseDirectory::kAppCache);
  if (!resolved) {
    return fail(std::move(resolved)
                    .error()
                    .context(fmt::format("resolve-path-error path={}", relative.string()))
                    .context("cli-ext-new-tmp-dir"));
  }
  std::error_code ec;
  std::filesystem::create_directories(*resolved, ec);
  if (ec) {
    return fail(Error::os(ec.value())
                    .context(fmt::format("fs-create-dir-error path={}", resolved->string()))
                    .context("cli-ext-new-tmp-dir-create"));
  }
  return resolved->string();
}

}  // namespace tw::features::ext::engine
