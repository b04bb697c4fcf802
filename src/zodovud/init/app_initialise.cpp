// The initialisation task: the steps that exist so far, in their fixed places of the sequence.
#include "features/analytics/report.h"
#include "features/ext/sql/database.h"
#include "features/l10n/initialise.h"
#include "features/usersettings/storage.h"
#include "lib/runtime/spawn_reported.h"
#include "lib/startup_checkpoints.h"
#include "platform/shell/path_resolver.h"
#include "service/kv_store/kv_database.h"
#include "service/kv_store/kv_table.h"
#include "service/sql/database_encryption_key.h"
#include "zodovud/config/models.h"
#include "zodovud/init/app_setup.h"
#include "zodovud/path/fs.h"

#include <spdlog/spdlog.h>

#include <sys/stat.h>

namespace tw::zodovud::init {
namespace shell = platform::shell;
namespace asio = boost::asio;

namespace {

void report(std::string_view key, const Error& error) {
  features::analytics::report_non_fatal_error(key, error);
}

// The database directories: "databases_sqlite" under the local application data directory.
asio::awaitable<Result<void>> database_directories(shell::App& app) {
  TW_CO_ASSIGN_OR_RETURN(
      auto dir,
      shell::resolve_path_to_string(app, "databases_sqlite", shell::BaseDirectory::kAppLocalData),
      "databases-init-resolve-path");
  TW_CO_RETURN_IF_ERROR(co_await zodovud::path::fs_create_dir_all(shell::async_runtime(), dir),
                        "databases-init-create-dir");
  // The user's data: nobody else may list or open the files, also in a folder made before.
  auto owner_only = [dir]() -> Result<void> {
    if (::chmod(dir.c_str(), 0700) != 0) return fail(Error::last_os());
    return {};
  };
  TW_CO_RETURN_IF_ERROR(co_await runtime::run_blocking(shell::async_runtime().blocking_executor(),
                                                       std::move(owner_only)),
                        "databases-init-create-dir");
  co_return Result<void>();
}

// The user-settings table, created by the registered user-settings store.
asio::awaitable<Result<void>> user_settings_table(shell::App& app) {
  co_return co_await features::usersettings::storage::user_settings_store_init_table(
      *app.state<features::usersettings::storage::Storage>());
}

// The main window, shown as with no stored preference (shown). Posted, not awaited.
void setup_main_window(const std::shared_ptr<shell::App>& app) {
  // The queued task is held by the App until the main thread runs it: a strong handle in it
  // would keep the App alive for ever when the loop never gets to it.
  app->run_on_main_thread([weak = std::weak_ptr<shell::App>(app)] {
    const auto app = weak.lock();
    if (!app) return;
    lib::record_startup_checkpoint("main-window-before-show");
    const auto start = app->try_state<const lib::StartConfig>();
    const lib::WindowSpec* spec = nullptr;
    if (start) {
      for (const auto& w : start->windows)
        if (w.label == start->main_window_label) spec = &w;
    }
    if (spec) {
      auto window = app->get_window(spec->label);
      Result<shell::Window> made =
          window ? Result<shell::Window>(*window)
                 : app->create_window({
                       .label = spec->label,
                       .url = spec->url,
                       .title = "Tarnwhistle",
                       .inner_size = {spec->width, spec->height},
                       .min_inner_size = shell::Size{spec->min_width, spec->min_height},
                       .visible = false,
                   });
      Result<void> shown = made ? made->show() : Result<void>(fail(std::move(made).error()));
      if (shown) shown = made->set_focus();
      if (!shown) {
        report("init-app-failed-app-main-window-setup",
               Error("setup-main-window-error " + shown.error().full_text()));
        return;
      }
    }
    lib::record_startup_checkpoint("main-window-after-show");
  });
}

}  // namespace

asio::awaitable<void> app_initialise(std::shared_ptr<shell::App> app) {
  if (auto r = co_await database_directories(*app); !r) {
    report("init-app-failed-database-directories-setup", r.error());
  }
  // The database key; the text itself is not needed here.
  {
    auto key = co_await service::sql::database_encryption_key(
        *app->state<service::sql::DatabaseEncryptionKey>());
    if (!key) report("init-app-failed-database-encryption-key-init", key.error());
  }
  // The extensions database's key is derived on the blocking pool while the key-value database
  // derives its own, so start-up waits for about one derivation, not two; everything else of
  // that database keeps its place further down. A failure here is met again there.
  runtime::spawn_reported(
      shell::async_runtime().executor(),
      features::ext::sql::prepare_key(*app->state<features::ext::sql::Database>()),
      "ext-database-prepare-key-task-failed");
  // The key-value database.
  {
    auto pool = co_await service::kv_store::kv_store_pool_init(
        *app->state<service::kv_store::KvDatabase>());
    if (!pool) report("init-app-failed-kv-database-init", pool.error());
  }
  if (auto r = co_await user_settings_table(*app); !r) {
    report("init-app-failed-user-settings-storage-init", r.error());
  }
  // The taskbar button, which belongs before the main window, comes with the windows subsystem.
  setup_main_window(app);
  // The local web server comes with its subsystem.
  if (auto r = co_await features::l10n::l10n_initialise(app); !r) {
    report("init-app-failed-localiser-initialisation", r.error());
  }
  // The steps between the localiser and the extensions database come with their subsystems.
  // The extensions database, with one recreate-and-retry.
  {
    auto db = *app->state<features::ext::sql::Database>();
    auto opened = co_await features::ext::sql::database_init_with_recreate(std::move(db));
    if (!opened) {
      report("init-app-failed-database-init",
             std::move(opened).error().context("ext-init-database"));
    }
  }
  // The steps after it come with desktop integration.
  spdlog::info("initialisation task finished");
}

}  // namespace tw::zodovud::init
