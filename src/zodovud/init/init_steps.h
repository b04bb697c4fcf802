// What the initialisation task calls from its fifth step on, behind one interface, so that a test
// can record the order of the calls and make any one of them fail. Its own bodies call the
// operations that exist (the web server's start, the bootstrapper, the analytics and about tables,
// the clipboard setting and the clipboard monitor's start, the main window, its always-on-top
// state, keep-awake, the global shortcuts, the other windows and the registered pop-over
// manager's activation, the tray icon) and, for those whose subsystem is not here yet, does the
// least that keeps the start sound: preferences read from the user-settings store with their
// defaults, the taskbar flag set.
//
//   struct Recording : InitSteps {
//     awaitable<Result<void>> tray_menu_setup(std::shared_ptr<App>) override {
//       co_return fail("no tray");
//     }
//   };
//   co_await app_initialise(app, std::make_shared<Recording>());
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "features/deeplinks/handler.h"
#include "features/mediaclipboard/handler.h"
#include "features/usersettings/global_shortcuts.h"
#include "platform/shell/app.h"
#include "utils/channel.h"
#include "utils/error.h"
#include "zodovud/config/models.h"
#include "zodovud/config_change/config_change.h"

namespace tw::zodovud::init {

// The three global shortcuts, in the order the task sets them up, with their texts.
using features::usersettings::GlobalShortcut;
using features::usersettings::RegisteredShortcut;

class InitSteps {
 public:
  virtual ~InitSteps() = default;

  // The taskbar button.
  virtual boost::asio::awaitable<bool> usersettings_get_show_dock_icon(platform::shell::App& app);
  virtual Result<void> taskbar_apply_visibility(platform::shell::App& app, bool show);

  // The main window. `run_on_main_thread` hands a closure over without waiting for it; it fails
  // once the event loop has ended.
  virtual boost::asio::awaitable<bool> usersettings_get_show_main_window_on_startup_enabled(
      platform::shell::App& app);
  virtual Result<void> run_on_main_thread(platform::shell::App& app, std::function<void()> work);
  // On the main thread: builds and shows the main window.
  virtual Result<void> window_show_main(platform::shell::App& app);

  // The local web server; reports its own failure.
  virtual boost::asio::awaitable<void> webserver_init(std::shared_ptr<platform::shell::App> app);

  // Starts the update scheduler detached.
  virtual void software_update_scheduler(platform::shell::App& app);

  // Analytics.
  virtual boost::asio::awaitable<Result<void>> analytics_store_init_table(
      platform::shell::App& app);
  virtual boost::asio::awaitable<Result<void>> read_device_info(platform::shell::App& app);
  virtual void install_analytics_panic_hook(platform::shell::App& app);

  // Starts the bootstrap run; its later stages go on detached.
  virtual boost::asio::awaitable<Result<void>> bootstrapper_initialise(platform::shell::App& app);

  // The about table, and the licence texts' refresh started detached after it.
  virtual boost::asio::awaitable<Result<void>> about_store_init_table(platform::shell::App& app);
  virtual void about_licences_refresh(platform::shell::App& app,
                                      const zodovud::config::TarnwhistleConfig& config);

  // The user preferences.
  virtual boost::asio::awaitable<bool> usersettings_get_main_window_always_on_top_enabled(
      platform::shell::App& app);
  virtual Result<void> window_set_always_on_top_main(platform::shell::App& app, bool enabled);
  virtual boost::asio::awaitable<bool> usersettings_get_prevent_app_sleep_enabled(
      platform::shell::App& app);
  virtual Result<void> usersettings_apply_prevent_app_sleep(platform::shell::App& app,
                                                            bool enabled);
  virtual boost::asio::awaitable<std::optional<std::string>> usersettings_get_shortcut(
      platform::shell::App& app, GlobalShortcut shortcut);
  // The stored text as it stands, parsed by the shortcut plug-in's rules.
  virtual Result<RegisteredShortcut> parse_global_shortcut(std::string_view text,
                                                           std::string_view context);
  // Registers the parsed shortcut and remembers it in the shortcut's runtime state.
  virtual Result<void> update_global_shortcut(platform::shell::App& app, GlobalShortcut shortcut,
                                              std::optional<RegisteredShortcut> parsed,
                                              std::string_view register_context,
                                              std::string_view unregister_context);
  virtual boost::asio::awaitable<bool> usersettings_get_clipboard_auto_compression_enabled(
      platform::shell::App& app);
  virtual boost::asio::awaitable<Result<void>> clipboard_auto_compression_set_listening(
      features::mediaclipboard::Handler handler, bool enabled);

  // The tray icon with its menu, and its refresh after language changes started detached.
  virtual boost::asio::awaitable<Result<void>> tray_menu_setup(
      std::shared_ptr<platform::shell::App> app);
  virtual void tray_menu_refresh_on_language_change(
      platform::shell::App& app, Receiver<zodovud::config_change::ConfigChange> changes);

  // On the main thread: the pop-over window and the window titles; reports its own failures.
  virtual void setup_other_windows(platform::shell::App& app);

  // Pop-over activation.
  virtual boost::asio::awaitable<bool> usersettings_get_popover_auto_show_enabled(
      platform::shell::App& app);
  virtual boost::asio::awaitable<Result<void>> windows_popover_manager_activate(
      platform::shell::App& app);

  // Deep links: the ones the process was started with, the hand-over of a list, and the
  // listener for later ones.
  virtual Result<std::optional<std::vector<std::string>>> deeplinks_get_current(
      platform::shell::App& app);
  virtual void deeplinks_handle_urls(const features::deeplinks::Handler& handler,
                                     std::vector<std::string> urls);
  virtual void on_open_url(platform::shell::App& app,
                           std::function<void(std::vector<std::string>)> listener);
};

}  // namespace tw::zodovud::init
