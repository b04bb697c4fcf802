#include "features/deps/provider.h"

#include "platform/shell/path_resolver.h"
#include "zodovud/path/checked_join.h"

#include <algorithm>

namespace tw::features::deps {
namespace asio = boost::asio;
using platform::shell::BaseDirectory;

asio::awaitable<Result<std::optional<std::string>>> Provider::deps_provider_get_executable_path(
    std::string_view dependency_name) {
  co_return co_await deps::deps_provider_get_executable_path(*this, std::string(dependency_name));
}

asio::awaitable<Result<std::vector<ExecutableDependency>>> deps_provider_get_dependencies(
    Provider provider) {
  TW_CO_ASSIGN_OR_RETURN(auto config, co_await deps_storage_get_config(provider.storage()));
  co_return std::move(config.executables);
}

asio::awaitable<Result<std::optional<ExecutableDependency>>> deps_provider_find_dependency(
    Provider provider, std::string name) {
  TW_CO_ASSIGN_OR_RETURN(auto config, co_await deps_storage_get_config(provider.storage()));
  auto& tools = config.executables;
  auto it = std::ranges::find(tools, name, &ExecutableDependency::name);
  if (it == tools.end()) co_return std::optional<ExecutableDependency>();
  co_return std::optional<ExecutableDependency>(std::move(*it));
}

namespace {

// The unpacker takes "\" as a separator too, so "bin\ffmpeg" names the file "bin/ffmpeg" does.
std::string archive_relative_path(const ExecutableDependency& dependency) {
  std::string archive_path = dependency.archive_path;
  std::ranges::replace(archive_path, '\\', '/');
  return archive_path;
}

}  // namespace

Result<std::string> deps_resolve_executable_path(const Provider& provider,
                                                 const ExecutableDependency& dependency) {
  TW_TRY(zodovud::path::checked_file_name(dependency.name));
  auto relative = TW_TRY(zodovud::path::fs_checked_join(
      provider.config().directory_path, {dependency.name, archive_relative_path(dependency)}));
  return platform::shell::resolve_path_to_string(provider.app(), std::move(relative),
                                                 BaseDirectory::kAppLocalData);
}

Result<std::string> deps_executable_path_in(std::string_view tool_directory,
                                            const ExecutableDependency& dependency) {
  return zodovud::path::fs_checked_join(tool_directory, {archive_relative_path(dependency)});
}

asio::awaitable<Result<std::optional<std::string>>> deps_provider_get_executable_path(
    Provider provider, std::string name) {
  TW_CO_ASSIGN_OR_RETURN(auto found, co_await deps_provider_find_dependency(provider, name));
  if (!found) co_return std::optional<std::string>();
  TW_CO_ASSIGN_OR_RETURN(auto path, deps_resolve_executable_path(provider, *found));
  co_return std::optional<std::string>(std::move(path));
}

Result<std::string> deps_provider_dependencies_directory(const Provider& provider) {
  return context(
      platform::shell::resolve_path_to_string(provider.app(), provider.config().directory_path,
                                              BaseDirectory::kAppLocalData),
      "deps-provider-dependencies-directory-absolute-path-error");
}

Result<std::string> deps_provider_dependency_directory(
    const std::weak_ptr<platform::shell::App>& app, std::string_view dependencies_directory,
    std::string_view name) {
  TW_TRY(zodovud::path::checked_file_name(name));
  auto joined = TW_TRY(zodovud::path::fs_checked_join(dependencies_directory, {std::string(name)}));
  return platform::shell::resolve_path_to_string(app, std::move(joined),
                                                 BaseDirectory::kAppLocalData);
}

}  // namespace tw::features::deps
