#include "features/settings/remove_all_data.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include <fmt/format.h>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "features/analytics/report.h"
#include "features/deps/downloader.h"
#include "features/ext/engine/debug_event.h"
#include "features/mf/cancel/cancel.h"
#include "features/mf/handler.h"
#include "features/settings/cleanup_manifest.h"
#include "lib/hooks.h"
#include "lib/runtime/runtime.h"
#include "platform/shell/path_resolver.h"
#include "service/osexec/detached.h"
#include "service/sql/database_encryption_key.h"
#include "utils/random.h"
#include "utils/utf8.h"
#include "zodovud/config/models.h"
#include "zodovud/path/components.h"

namespace tw::features::settings {
namespace fs = std::filesystem;
namespace shell = platform::shell;
namespace asio = boost::asio;
using zodovud::path::path_components;
using zodovud::path::path_components_equal;
using zodovud::path::path_starts_with_components;

namespace {

constexpr auto kExitDelay = std::chrono::milliseconds(250);

bool has_dot_component(const fs::path& path) {
  return std::ranges::any_of(path, [](const fs::path& c) { return c == "." || c == ".."; });
}

bool lies_within(const fs::path& path, const fs::path& base) {
  return path_starts_with_components(path.string(), base.string());
}

// As the helper's files are found: TMPDIR as it is set, without asking whether it is a folder
// (the file's creation then fails under its own key), else /tmp.
fs::path temporary_directory() {
  const char* dir = std::getenv("TMPDIR");
  return dir && *dir ? fs::path(dir) : fs::path("/tmp");
}

Result<std::vector<fs::path>> collect_cleanup_paths(const shell::App& app) {
  const auto& resolver = app.path_resolver();
  std::vector<fs::path> found;
  for (auto [dir, key] :
       {std::pair{shell::BaseDirectory::kAppLocalData, "settings-cleanup-app-local-data-dir"},
        std::pair{shell::BaseDirectory::kAppCache, "settings-cleanup-app-cache-dir"},
        std::pair{shell::BaseDirectory::kAppConfig, "settings-cleanup-app-config-dir"}}) {
    found.push_back(TW_TRY(context(resolver.base(dir), key)));
  }
  const auto config = app.state<const zodovud::config::TarnwhistleConfig>();
  const auto& roots = resolver.roots();
  const auto package = trim_unicode_white_space(config->analytics.package_name);
  if (roots.data_home && !package.empty() && package != "." && package != ".." &&
      package.find_first_of("/\\") == std::string_view::npos) {
    found.push_back(*roots.data_home / package);
  }
  const auto logging = trim_unicode_white_space(config->logging.directory);
  if (!logging.empty()) {
    const fs::path dir(logging);
    if (dir.is_absolute() && !has_dot_component(dir) &&
        std::ranges::any_of(found, [&](const fs::path& f) { return lies_within(dir, f); }))
      found.push_back(dir);
  }

  std::vector<fs::path> is_protected;
  if (const char* home = std::getenv("HOME"); home && *home) is_protected.emplace_back(home);
  for (const auto& root : {roots.data_home, roots.config_home})
    if (root) is_protected.push_back(*root);
  is_protected.push_back(temporary_directory());

  std::erase_if(found, [&](const fs::path& p) {
    return has_dot_component(p) || !p.is_absolute() || p.relative_path().empty() ||
           std::ranges::any_of(is_protected, [&](const fs::path& q) {
             return path_components_equal(p.string(), q.string());
           });
  });
  std::ranges::stable_sort(found, {},
                           [](const fs::path& p) { return path_components(p.string()).size(); });
  std::vector<fs::path> kept;
  for (auto& p : found)
    if (std::ranges::none_of(kept, [&](const fs::path& k) { return lies_within(p, k); }))
      kept.push_back(std::move(p));
  if (kept.empty()) return fail("settings-cleanup-no-paths");
  return kept;
}

// A file of the clean-up, on the blocking pool: "{key} path={path}" over the OS error.
asio::awaitable<Result<void>> create_cleanup_file(fs::path path, std::string text,
                                                  std::string key) {
  auto body = [path, text = std::move(text), key = std::move(key)]() -> Result<void> {
    if (auto created = cleanup_file_create(path, text); !created)
      return fail(
          std::move(created).error().context(fmt::format("{} path={}", key, path.string())));
    return {};
  };
  co_return co_await runtime::run_blocking(shell::async_runtime().blocking_executor(),
                                           std::move(body), "settings-cleanup-file-task-failed");
}

asio::awaitable<Result<void>> create_cleanup_folder(fs::path folder) {
  auto body = [folder]() -> Result<void> {
    if (::mkdir(folder.c_str(), 0700) != 0)
      return fail(Error::last_os().context(
          fmt::format("settings-cleanup-script-write path={}", folder.string())));
    return {};
  };
  co_return co_await runtime::run_blocking(shell::async_runtime().blocking_executor(),
                                           std::move(body), "settings-cleanup-file-task-failed");
}

asio::awaitable<void> remove_all_data_exit_task(std::shared_ptr<shell::App> app) {
  asio::steady_timer timer(shell::async_runtime().executor(), kExitDelay);
  co_await timer.async_wait(asio::use_awaitable);
  app->exit(lib::kAppQuitCode);
}

asio::awaitable<Result<void>> remove_all_data(std::shared_ptr<shell::App> app, fs::path helper) {
  // Looked up without aborting: a command must not end the program for a missing service.
  const auto downloader = app->try_state<deps::Downloader>();
  if (!downloader) co_return fail("settings-cleanup-downloader-missing");
  if (downloader->in_progress()) co_return fail("settings-cleanup-dependencies-in-progress");
  const auto handler = app->try_state<mf::Handler>();
  if (!handler)
    co_return fail(
        Error("media-files-handler-missing").context("settings-cleanup-clear-media-files"));
  const auto key = app->try_state<service::sql::DatabaseEncryptionKey>();
  if (!key) co_return fail("settings-cleanup-database-key-missing");
  TW_CO_RETURN_IF_ERROR(
      co_await mf::media_files_handler_clear_idle_jobs(
          *handler, ext::engine::cancel_job_reason_new("settings-remove-all-data")),
      "settings-cleanup-clear-media-files");
  TW_CO_ASSIGN_OR_RETURN(auto paths, resolve_cleanup_paths(*app));
  const fs::path temp = temporary_directory();

  const std::string id = random_alphanumeric(16);
  // The shared temporary directory lets anyone make a file of the marker's name: the two files
  // lie in a folder of their own that only this user can write.
  const fs::path folder = temp / fmt::format("{}{}", kCleanupFolderPrefix, id);
  TW_CO_RETURN_IF_ERROR(co_await create_cleanup_folder(folder), "settings-cleanup-script-write");
  CleanupScript script;
  script.manifest_path = folder / fmt::format("tarnwhistle-remove-all-data-{}.json", id);
  script.marker_path = folder / fmt::format("tarnwhistle-remove-all-data-{}.armed", id);
  script.parent_pid = static_cast<std::uint32_t>(::getpid());
  script.parent_start_time = cleanup_process_start_time(script.parent_pid).value_or(0);
  script.paths = std::move(paths);
  TW_CO_RETURN_IF_ERROR(
      co_await create_cleanup_file(script.manifest_path, cleanup_manifest_text(script),
                                   "settings-cleanup-script-write"),
      "settings-cleanup-script-write");
  if (auto started =
          service::osexec::spawn_detached(helper.string(), {script.manifest_path.string()});
      !started) {
    co_return fail(std::move(started)
                       .error()
                       .context("settings-cleanup-spawn-helper")
                       .context("settings-cleanup-script-spawn"));
  }
  TW_CO_RETURN_IF_ERROR(co_await service::sql::database_encryption_key_delete(*key),
                        "settings-cleanup-delete-database-key");
  TW_CO_RETURN_IF_ERROR(
      co_await create_cleanup_file(script.marker_path, "armed", "settings-cleanup-marker-write"),
      "settings-cleanup-script-arm");
  app->spawn(remove_all_data_exit_task(app));
  co_return Result<void>();
}

}  // namespace

Result<std::vector<fs::path>> resolve_cleanup_paths(const shell::App& app) {
  return context(collect_cleanup_paths(app), "settings-cleanup-resolve-paths");
}

fs::path cleanup_helper_path() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return exe.parent_path() / kCleanupHelperName;
}

asio::awaitable<Result<void>> remove_all_data_and_quit(std::shared_ptr<shell::App> app,
                                                       fs::path helper) {
  auto removed = co_await remove_all_data(std::move(app), std::move(helper));
  if (!removed) analytics::report_non_fatal_error(kRemoveAllDataErrorKey, removed.error());
  co_return removed;
}

asio::awaitable<Result<void>> feature_settings_remove_all_data_and_quit(
    std::shared_ptr<shell::App> app) {
  co_return co_await remove_all_data_and_quit(std::move(app), cleanup_helper_path());
}

}  // namespace tw::features::settings
