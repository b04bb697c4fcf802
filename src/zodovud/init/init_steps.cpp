#include "zodovud/init/init_steps.h"

#include "features/about/licences_refresh.h"
#include "features/about/storage.h"
#include "features/analytics/panic_hook.h"
#include "features/analytics/storage.h"
#include "features/bootstrap/bootstrapper.h"
#include "features/bootstrap/run.h"
#include "features/deviceinfo/device_info.h"
#include "features/dockicon/taskbar.h"
#include "features/frontend_events/state.h"
#include "features/mediaclipboard/auto_compression.h"
#include "features/popover/manager.h"
#include "features/software_update/scheduler.h"
#include "features/traymenu/initialiser.h"
#include "features/usersettings/dock_icon.h"
#include "features/usersettings/main_window_always_on_top.h"
#include "features/usersettings/storage.h"
#include "features/usersettings/system_settings.h"
#include "features/usersettings/user_settings_readers.h"
#include "features/usersettings/user_settings_rows.h"
#include "features/webserver/manager.h"
#include "lib/runtime/spawn_reported.h"
#include "platform/shell/plugins.h"
#include "ui/windows/main_window.h"
#include "zodovud/init/window_steps.h"

#include <spdlog/spdlog.h>

namespace tw::zodovud::init {
namespace shell = platform::shell;
namespace asio = boost::asio;
namespace usersettings = features::usersettings;

asio::awaitable<bool> InitSteps::usersettings_get_show_dock_icon(shell::App& app) {
  return features::usersettings::usersettings_get_show_dock_icon(app);
}

Result<void> InitSteps::taskbar_apply_visibility(shell::App& app, bool show) {
  return features::dockicon::taskbar_apply_visibility(app, show);
}

asio::awaitable<bool> InitSteps::usersettings_get_show_main_window_on_startup_enabled(
    shell::App& app) {
  return usersettings::storage::usersettings_get_show_main_window_on_startup_enabled(
      *app.state<usersettings::storage::Storage>());
}

Result<void> InitSteps::run_on_main_thread(shell::App& app, std::function<void()> work) {
  return app.try_run_on_main_thread(std::move(work));
}

Result<void> InitSteps::window_show_main(shell::App& app) {
  TW_TRY(ui::windows::create_main_window(app));
  return {};
}

asio::awaitable<void> InitSteps::webserver_init(std::shared_ptr<shell::App> app) {
  co_await features::webserver::manager::webserver_init(std::move(app));
}

void InitSteps::software_update_scheduler(shell::App& app) {
  namespace software_update = features::software_update;
  auto events = std::make_shared<features::frontend_events::ShellFrontendEvents>(
      app.shared_from_this(), *app.state<features::frontend_events::State>());
  runtime::spawn_reported(
      shell::async_runtime().executor(),
      software_update::run_update_scheduler(*app.state<software_update::handler::Handler>(),
                                            std::move(events), software_update::steady_ticker()),
      "software-update-scheduler-task-failed");
}

asio::awaitable<Result<void>> InitSteps::analytics_store_init_table(shell::App& app) {
  co_return co_await features::analytics::storage::analytics_store_init_table(
      *app.state<features::analytics::storage::Storage>());
}

asio::awaitable<Result<void>> InitSteps::read_device_info(shell::App& app) {
  co_return co_await features::deviceinfo::analytics_store_refresh(
      *app.state<features::analytics::storage::Storage>());
}

void InitSteps::install_analytics_panic_hook(shell::App& app) {
  features::analytics::install_analytics_panic_hook(app);
}

asio::awaitable<Result<void>> InitSteps::bootstrapper_initialise(shell::App& app) {
  auto stored = co_await features::bootstrap::bootstrapper_initialise(
      *app.state<features::bootstrap::Bootstrapper>());
  if (!stored) co_return fail(std::move(stored).error());
  co_return Result<void>();
}

asio::awaitable<Result<void>> InitSteps::about_store_init_table(shell::App& app) {
  co_return co_await features::about::storage::about_store_init_table(
      *app.state<features::about::storage::Storage>());
}

void InitSteps::about_licences_refresh(shell::App& app,
                                       const zodovud::config::TarnwhistleConfig& config) {
  runtime::spawn_reported(shell::async_runtime().executor(),
                          features::about::about_licences_refresh_task(
                              *app.state<features::about::storage::Storage>(), config),
                          "about-licences-refresh-task-failed");
}

asio::awaitable<bool> InitSteps::usersettings_get_main_window_always_on_top_enabled(
    shell::App& app) {
  return usersettings::storage::usersettings_get_main_window_always_on_top_enabled(
      *app.state<usersettings::storage::Storage>());
}

// Without a main window there is nothing to set: each new one gets the preference as it is built.
Result<void> InitSteps::window_set_always_on_top_main(shell::App& app, bool enabled) {
  return usersettings::main_window_always_on_top_apply(app, enabled);
}

asio::awaitable<bool> InitSteps::usersettings_get_prevent_app_sleep_enabled(shell::App& app) {
  return usersettings::storage::usersettings_get_prevent_app_sleep_enabled(
      *app.state<usersettings::storage::Storage>());
}

Result<void> InitSteps::usersettings_apply_prevent_app_sleep(shell::App& app, bool enabled) {
  return usersettings::prevent_app_sleep_update(*app.state<usersettings::service::Service>(),
                                                enabled);
}

asio::awaitable<std::optional<std::string>> InitSteps::usersettings_get_shortcut(
    shell::App& app, GlobalShortcut shortcut) {
  const auto store = *app.state<usersettings::storage::Storage>();
  co_return co_await usersettings::usersettings_get_shortcut(
      store.rows(), usersettings::global_shortcut_texts(shortcut).row);
}

Result<RegisteredShortcut> InitSteps::parse_global_shortcut(std::string_view text,
                                                            std::string_view context) {
  return usersettings::parse_global_shortcut(text, context);
}

Result<void> InitSteps::update_global_shortcut(shell::App& app, GlobalShortcut shortcut,
                                               std::optional<RegisteredShortcut> parsed,
                                               std::string_view register_context,
                                               std::string_view unregister_context) {
  return usersettings::update_global_shortcut(
      app, *usersettings::global_shortcut_slot(app, shortcut), std::move(parsed), register_context,
      unregister_context);
}

asio::awaitable<bool> InitSteps::usersettings_get_clipboard_auto_compression_enabled(
    shell::App& app) {
  co_return co_await usersettings::storage::usersettings_get_clipboard_auto_compression_enabled(
      *app.state<usersettings::storage::Storage>());
}

asio::awaitable<Result<void>> InitSteps::clipboard_auto_compression_set_listening(
    features::mediaclipboard::Handler handler, bool enabled) {
  co_return co_await features::mediaclipboard::clipboard_auto_compression_set_listening(
      std::move(handler), enabled);
}

asio::awaitable<Result<void>> InitSteps::tray_menu_setup(std::shared_ptr<shell::App> app) {
  co_return co_await features::traymenu::tray_menu_setup(std::move(app));
}

void InitSteps::tray_menu_refresh_on_language_change(
    shell::App& app, Receiver<zodovud::config_change::ConfigChange> changes) {
  app.spawn(features::traymenu::tray_menu_refresh_on_language_change(app.weak_from_this(),
                                                                     std::move(changes)));
}

void InitSteps::setup_other_windows(shell::App& app) {
  init::setup_other_windows(app);
}

asio::awaitable<bool> InitSteps::usersettings_get_popover_auto_show_enabled(shell::App& app) {
  return usersettings::storage::usersettings_get_enable_popover_auto_show(
      *app.state<usersettings::storage::Storage>());
}

asio::awaitable<Result<void>> InitSteps::windows_popover_manager_activate(shell::App& app) {
  return app.state<features::popover::Manager>()->windows_popover_manager_activate();
}

Result<std::optional<std::vector<std::string>>> InitSteps::deeplinks_get_current(shell::App& app) {
  const auto* plugin = app.plugin<shell::DeepLinkPlugin>();
  if (!plugin) return std::optional<std::vector<std::string>>();
  return plugin->get_current();
}

void InitSteps::deeplinks_handle_urls(const features::deeplinks::Handler& handler,
                                      std::vector<std::string> urls) {
  features::deeplinks::deeplinks_handle_urls(handler, std::move(urls));
}

void InitSteps::on_open_url(shell::App& app,
                            std::function<void(std::vector<std::string>)> listener) {
  if (auto* plugin = app.plugin<shell::DeepLinkPlugin>()) plugin->on_open_url(std::move(listener));
}

}  // namespace tw::zodovud::init
