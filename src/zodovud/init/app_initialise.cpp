// The initialisation task: its steps in their fixed order.
#include "features/analytics/media_events.h"
#include "features/analytics/report.h"
#include "features/deeplinks/handler.h"
#include "features/ext/engine/run_leftovers.h"
#include "features/ext/sql/database.h"
#include "features/fscontextmenu/handler.h"
#include "features/l10n/initialise.h"
#include "features/mediaclipboard/handler.h"
#include "features/usersettings/storage.h"
#include "lib/runtime/spawn_reported.h"
#include "platform/shell/path_resolver.h"
#include "service/kv_store/kv_database.h"
#include "service/kv_store/kv_table.h"
#include "service/sql/database_encryption_key.h"
#include "zodovud/config/models.h"
#include "zodovud/config_change/config_change.h"
#include "zodovud/init/app_setup.h"
#include "zodovud/init/init_steps.h"
#include "zodovud/init/window_steps.h"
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

// The main window, posted to the main thread and not awaited. The queued closure is held by the
// App until the main thread runs it: a strong handle in it would keep the App alive for ever when
// the loop never gets to it.
Result<void> post_setup_main_window(const std::shared_ptr<shell::App>& app,
                                    const std::shared_ptr<InitSteps>& steps, bool show) {
  return steps->run_on_main_thread(*app, [weak = std::weak_ptr<shell::App>(app), steps, show] {
    if (const auto app = weak.lock()) setup_main_window(*app, show, *steps);
  });
}

Result<void> post_setup_other_windows(const std::shared_ptr<shell::App>& app,
                                      const std::shared_ptr<InitSteps>& steps) {
  return steps->run_on_main_thread(*app, [weak = std::weak_ptr<shell::App>(app), steps] {
    if (const auto app = weak.lock()) steps->setup_other_windows(*app);
  });
}

// One global shortcut: a stored text that does not parse skips it, under its init key.
asio::awaitable<void> global_shortcut(shell::App& app, InitSteps& steps, GlobalShortcut which) {
  const auto& texts = features::usersettings::global_shortcut_texts(which);
  auto text = co_await steps.usersettings_get_shortcut(app, which);
  std::optional<RegisteredShortcut> parsed;
  if (text) {
    auto p = steps.parse_global_shortcut(*text, texts.parse);
    if (!p) {
      report(texts.init_error, p.error());
      co_return;
    }
    parsed = std::move(*p);
  }
  if (auto r = steps.update_global_shortcut(app, which, std::move(parsed), texts.register_key,
                                            texts.unregister_key);
      !r) {
    report(texts.init_error, r.error());
  }
}

}  // namespace

asio::awaitable<void> app_initialise(std::shared_ptr<shell::App> app,
                                     std::shared_ptr<InitSteps> steps) {
  if (!steps) steps = std::make_shared<InitSteps>();
  const auto config = app->state<const zodovud::config::TarnwhistleConfig>();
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
    auto opened =
        co_await service::kv_store::kv_store_open(*app->state<service::kv_store::KvDatabase>());
    if (!opened) report("init-app-failed-kv-database-init", opened.error());
  }
  if (auto r = co_await user_settings_table(*app); !r) {
    report("init-app-failed-user-settings-storage-init", r.error());
  }
  // The taskbar button, before any window is shown, so that the windows obey it from the start.
  {
    const bool show = co_await steps->usersettings_get_show_dock_icon(*app);
    if (auto r = steps->taskbar_apply_visibility(*app, show); !r) {
      report("dock-icon-visibility-apply-preference-error", r.error());
    }
  }
  {
    const bool show = co_await steps->usersettings_get_show_main_window_on_startup_enabled(*app);
    if (auto r = post_setup_main_window(app, steps, show); !r) {
      report("init-app-failed-app-main-window-setup",
             std::move(r).error().context("app-initialise-setup-main-window"));
    }
  }
  co_await steps->webserver_init(app);
  if (auto r = co_await features::l10n::l10n_initialise(app); !r) {
    report("init-app-failed-localiser-initialisation", r.error());
  }
  steps->software_update_scheduler(*app);
  // Analytics: only with its table; the failures of this step are not reported.
  if (auto table = co_await steps->analytics_store_init_table(*app); table) {
    (void)co_await steps->read_device_info(*app);
    steps->install_analytics_panic_hook(*app);
    features::analytics::analytics_track_event_in_background(app, features::analytics::AppLaunch{});
  }
  // The bootstrapper's first stage; the later ones go on in the background. Its failure is its
  // own to report.
  (void)co_await steps->bootstrapper_initialise(*app);
  if (auto r = co_await steps->about_store_init_table(*app); r) {
    steps->about_licences_refresh(*app, *config);
  } else {
    report("init-app-failed-about-storage-init", r.error());
  }
  // The user preferences, each on its own.
  {
    const bool on = co_await steps->usersettings_get_main_window_always_on_top_enabled(*app);
    if (auto r = steps->window_set_always_on_top_main(*app, on); !r) {
      report("main-window-always-on-top-init-error", r.error());
    }
  }
  {
    const bool on = co_await steps->usersettings_get_prevent_app_sleep_enabled(*app);
    if (auto r = steps->usersettings_apply_prevent_app_sleep(*app, on); !r) {
      report("prevent-app-sleep-init-error", r.error());
    }
  }
  for (auto which : {GlobalShortcut::kShowMainWindow, GlobalShortcut::kShowPopover,
                     GlobalShortcut::kToggleMainWindowAlwaysOnTop}) {
    co_await global_shortcut(*app, *steps, which);
  }
  {
    auto handler = *app->state<features::mediaclipboard::Handler>();
    const bool on = co_await steps->usersettings_get_clipboard_auto_compression_enabled(*app);
    auto r = co_await steps->clipboard_auto_compression_set_listening(std::move(handler), on);
    if (!r) report("clipboard-auto-compression-init-error", r.error());
  }
  // The tray menu, rebuilt after language changes only once it exists.
  if (auto r = co_await steps->tray_menu_setup(app); !r) {
    report("menu-bar-setup-error", r.error());
  } else {
    auto [tx, rx] = make_channel<zodovud::config_change::ConfigChange>(
        zodovud::config_change::kConfigChangeChannelCapacity);
    zodovud::config_change::config_change_mediator_subscribe(
        *app->state<zodovud::config_change::Mediator>(), std::move(tx));
    steps->tray_menu_refresh_on_language_change(*app, std::move(rx));
  }
  if (auto r = post_setup_other_windows(app, steps); !r) {
    report("init-app-failed-app-other-windows-setup",
           std::move(r).error().context("app-initialise-setup-other-windows"));
  }
  if (co_await steps->usersettings_get_popover_auto_show_enabled(*app)) {
    if (auto r = co_await steps->windows_popover_manager_activate(*app); !r) {
      report("init-app-failed-popover-activation", r.error());
    }
  }
  // The extensions database, with one recreate-and-retry.
  {
    auto db = *app->state<features::ext::sql::Database>();
    auto opened = co_await features::ext::sql::database_init_with_recreate(db);
    if (!opened) {
      report("init-app-failed-database-init",
             std::move(opened).error().context("ext-init-database"));
    } else {
      // The copies that jobs of a killed run were bringing into output folders.
      auto removed = co_await features::ext::engine::engine_remove_recorded_temporaries(
          shell::async_runtime(), features::ext::sql::ext_sql_pool_accessor(db));
      if (!removed) report("init-app-failed-remove-recorded-temporaries", removed.error());
    }
  }
  // The deep links the process was started with, then the listener for later ones, which is
  // registered whatever the query gave.
  {
    const auto handler = *app->state<features::deeplinks::Handler>();
    auto links = steps->deeplinks_get_current(*app);
    if (!links) {
      report("app-initialise-deeplinks-get-current-error",
             std::move(links).error().context("init-app-deeplinks-get-current"));
    } else if (*links && !(*links)->empty()) {
      steps->deeplinks_handle_urls(handler, std::move(**links));
    }
    steps->on_open_url(*app, [steps, handler](std::vector<std::string> urls) {
      steps->deeplinks_handle_urls(handler, std::move(urls));
    });
  }
  // The program's own command line, last: by now everything its files need is up. Whether it
  // held the switch changes nothing here.
  (void)features::fscontextmenu::fs_context_menu_dispatch_launch_args(
      *app->state<features::fscontextmenu::Handler>(), app->args());
  spdlog::info("initialisation task finished");
}

}  // namespace tw::zodovud::init
