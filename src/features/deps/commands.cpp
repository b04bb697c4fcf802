#include "features/deps/commands.h"

#include "features/analytics/report.h"
#include "features/deps/download_metadata.h"
#include "features/deps/force_download.h"
#include "utils/utf8.h"
#include "utils/wire/wire.h"
#include "zodovud/path/fs.h"

#include <fmt/format.h>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>
#include <nlohmann/json.hpp>

namespace tw::features::deps {
namespace asio = boost::asio;
namespace fsx = zodovud::path;

namespace {

// Forwards every map as an event until the channel closes.
template <class Map, class MakeStatus>
asio::awaitable<void> forward_maps(std::weak_ptr<platform::shell::App> app, Receiver<Map> maps,
                                   MakeStatus make) {
  for (;;) {
    auto map = co_await maps.async_receive();
    if (!map) break;
    deps_emit_reinstall_status(app, make(std::move(*map)));
  }
}

// Runs `work` beside the forwarder of its maps and ends once both have.
template <class T, class Map, class MakeStatus>
asio::awaitable<T> with_forwarder(asio::awaitable<T> work, std::weak_ptr<platform::shell::App> app,
                                  Receiver<Map> maps, MakeStatus make) {
  using namespace asio::experimental::awaitable_operators;
  auto forwarding = forward_maps(std::move(app), std::move(maps), std::move(make));
  co_return co_await (std::move(work) && std::move(forwarding));
}

asio::awaitable<Result<void>> reinstall_steps(const Downloader& downloader,
                                              const std::string& operation_id,
                                              const std::optional<std::string>& name) {
  const Provider& provider = downloader.provider();
  runtime::Runtime* rt = provider.runtime();
  if (!rt) co_return fail("deps-provider-runtime-missing");
  // Selection.
  TW_CO_ASSIGN_OR_RETURN(auto all, co_await deps_provider_get_dependencies(provider),
                         "deps-reinstall-config");
  std::vector<ExecutableDependency> selection;
  if (name) {
    auto it = std::ranges::find(all, *name, &ExecutableDependency::name);
    if (it == all.end()) {
      co_return fail(Error(fmt::format("deps-reinstall-dependency-not-found name={}", *name))
                         .context("deps-reinstall-config"));
    }
    selection.push_back(*it);
  } else {
    if (all.empty())
      co_return fail(Error("deps-reinstall-no-dependencies").context("deps-reinstall-config"));
    selection = std::move(all);
  }
  // The tools directory.
  TW_CO_ASSIGN_OR_RETURN(auto directory, deps_provider_dependencies_directory(provider),
                         "deps-reinstall-dependencies-directory");
  TW_CO_ASSIGN_OR_RETURN(auto exists, co_await fsx::fs_exists(*rt, directory),
                         "deps-reinstall-dependencies-directory-exists");
  if (!exists) {
    TW_CO_RETURN_IF_ERROR(co_await fsx::fs_create_dir_all(*rt, directory),
                          "deps-reinstall-dependencies-directory-create");
  }
  for (const auto& d : selection) {
    TW_CO_RETURN_IF_ERROR(
        co_await deps_provider_delete_dependency_directory(provider, directory, d.name),
        fmt::format("deps-reinstall-delete-dependency name={}", d.name));
  }
  TW_CO_ASSIGN_OR_RETURN(auto before,
                         co_await deps_downloader_validate_with_reinstall_events(
                             downloader, selection, operation_id, name, false),
                         "deps-reinstall-validate-before-download");
  // The download, its maps forwarded as DOWNLOADING.
  auto [tx, rx] = deps_download_status_channel();
  auto download =
      deps_downloader_force_download(downloader, selection, std::move(before), std::move(tx));
  auto as_downloading = [operation_id, name](DownloaderStatusMap map) {
    return ReinstallStatus(reinstall::Downloading{operation_id, name, std::move(map)});
  };
  TW_CO_ASSIGN_OR_RETURN(
      auto installed,
      co_await with_forwarder(std::move(download), downloader.app(), std::move(rx), as_downloading),
      "deps-reinstall-download");
  deps_emit_reinstall_status(downloader.app(),
                             reinstall::Downloading{operation_id, name, std::move(installed)});
  TW_CO_ASSIGN_OR_RETURN(auto after,
                         co_await deps_downloader_validate_with_reinstall_events(
                             downloader, selection, operation_id, name, true),
                         "deps-reinstall-validate-after-download");
  for (const auto& [tool, s] : after) {
    if (!std::holds_alternative<status::Success>(s)) {
      co_return fail(fmt::format("deps-reinstall-validation-failed-after-download results={}",
                                 validation_statuses_text(after)));
    }
  }
  co_return Result<void>{};
}

}  // namespace

void deps_emit_reinstall_status(const std::weak_ptr<platform::shell::App>& app,
                                const ReinstallStatus& status) {
  auto held = app.lock();
  if (!held) {
    analytics::report_non_fatal_error("deps-reinstall-status-emit-error",
                                      Error("application-released"));
    return;
  }
  auto emitted = held->emit(kReinstallStatusEvent, nlohmann::json::parse(wire::write_json(status)));
  if (!emitted) {
    analytics::report_non_fatal_error("deps-reinstall-status-emit-error",
                                      Error(emitted.error().debug_text()));
  }
}

asio::awaitable<Result<ValidationStatusMap>> deps_downloader_validate_with_reinstall_events(
    Downloader downloader, std::vector<ExecutableDependency> dependencies, std::string operation_id,
    std::optional<std::string> dependency_name, bool is_after_downloading) {
  auto [tx, rx] = deps_validation_status_channel();
  auto validation =
      deps_provider_validate_all(downloader.provider(), std::move(dependencies), std::move(tx));
  auto as_validation = [operation_id, dependency_name,
                        is_after_downloading](ValidationStatusMap map) {
    return ReinstallStatus(
        reinstall::Validation{operation_id, dependency_name, is_after_downloading, std::move(map)});
  };
  auto statuses = co_await with_forwarder(std::move(validation), downloader.app(), std::move(rx),
                                          as_validation);
  co_return std::move(statuses);
}

asio::awaitable<Result<void>> deps_provider_delete_dependency_directory(
    Provider provider, std::string dependencies_directory, std::string name) {
  runtime::Runtime* rt = provider.runtime();
  if (!rt) co_return fail("deps-provider-runtime-missing");
  TW_CO_ASSIGN_OR_RETURN(
      auto dir, deps_provider_dependency_directory(provider.app(), dependencies_directory, name));
  TW_CO_ASSIGN_OR_RETURN(auto exists, co_await fsx::fs_exists(*rt, dir));
  if (exists) {
    TW_CO_RETURN_IF_ERROR(co_await fsx::fs_remove_dir_all(*rt, dir),
                          fmt::format("deps-provider-delete-dependency-directory name={}", name));
  }
  co_return Result<void>{};
}

asio::awaitable<Result<void>> deps_reinstall_dependencies(
    Downloader downloader, std::string operation_id, std::optional<std::string> dependency_name) {
  if (!downloader.try_take_in_progress()) co_return fail("deps-reinstall-already-in-progress");
  // Released on every path, also when a step throws, so that one fault does not lock the tool
  // work out until the program restarts.
  struct Release {
    const Downloader& d;
    ~Release() { d.release_in_progress(); }
  } release{downloader};
  deps_emit_reinstall_status(downloader.app(), reinstall::Started{operation_id, dependency_name});
  auto outcome = co_await reinstall_steps(downloader, operation_id, dependency_name);
  if (outcome) {
    deps_emit_reinstall_status(downloader.app(), reinstall::Success{operation_id, dependency_name});
    co_return Result<void>{};
  }
  const std::string text = outcome.error().debug_text();
  deps_emit_reinstall_status(downloader.app(), reinstall::Error{operation_id, dependency_name,
                                                                "deps-reinstall-error", text});
  analytics::report_non_fatal_error(
      "deps-reinstall-error", outcome.error(),
      nlohmann::json{{"operation_id", operation_id},
                     {"dependency_name", dependency_name ? nlohmann::json(*dependency_name)
                                                         : nlohmann::json(nullptr)}});
  co_return fail(text);
}

asio::awaitable<Result<DependencyLicencesMarkdownResponse>>
deps_provider_get_dependency_licences_markdown(Provider provider, std::string name) {
  runtime::Runtime* rt = provider.runtime();
  if (!rt) co_return fail("deps-provider-runtime-missing");
  TW_CO_ASSIGN_OR_RETURN(auto found, co_await deps_provider_find_dependency(provider, name));
  if (!found)
    co_return fail(fmt::format("deps-provider-licences-dependency-not-found name={}", name));
  TW_CO_ASSIGN_OR_RETURN(auto path, deps_resolve_executable_path(provider, *found));
  TW_CO_ASSIGN_OR_RETURN(
      auto current, co_await deps_file_sha256(*rt, path),
      fmt::format("deps-provider-licences-current-checksum name={} path={}", name, path));
  TW_CO_ASSIGN_OR_RETURN(auto record, co_await deps_metadata_store_get(provider.metadata(), name),
                         fmt::format("deps-provider-licences-stored-metadata name={}", name));
  if (!record)
    co_return fail(fmt::format("deps-provider-licences-metadata-not-found name={}", name));
  if (!record->licences_markdown || trim_unicode_white_space(*record->licences_markdown).empty())
    co_return fail(fmt::format("deps-provider-licences-markdown-missing name={}", name));
  if (!record->licences_executable_sha256)
    co_return fail(fmt::format("deps-provider-licences-checksum-missing name={}", name));
  co_return DependencyLicencesMarkdownResponse{
      found->name, std::move(*record->licences_markdown),
      !deps_sha256_equal(current, *record->licences_executable_sha256)};
}

asio::awaitable<Result<void>> feature_deps_reinstall_dependencies(
    std::string operation_id, std::optional<std::string> dependency_name,
    std::shared_ptr<Downloader> downloader) {
  co_return co_await deps_reinstall_dependencies(*downloader, std::move(operation_id),
                                                 std::move(dependency_name));
}

asio::awaitable<Result<std::vector<DependencyListItem>>> feature_deps_get_dependencies(
    std::shared_ptr<Provider> provider) {
  TW_CO_ASSIGN_OR_RETURN(auto tools, co_await deps_provider_get_dependencies(*provider));
  std::vector<DependencyListItem> items;
  items.reserve(tools.size());
  for (auto& t : tools)
    items.push_back({std::move(t.name), std::move(t.description)});
  co_return items;
}

asio::awaitable<Result<DependencyLicencesMarkdownResponse>>
feature_deps_get_dependency_licences_markdown(std::string dependency_name,
                                              std::shared_ptr<Provider> provider) {
  co_return co_await deps_provider_get_dependency_licences_markdown(*provider,
                                                                    std::move(dependency_name));
}

}  // namespace tw::features::deps
