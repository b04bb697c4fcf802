// The tray icon and its menu: one icon with the program's short name as tooltip, a right-button
// menu of quit, show the main window, open the settings and show or hide the taskbar buttons,
// and a left click that toggles the pop-over at the pointer. The titles and the tooltip are
// localised; after a new language or new translations the menu is rebuilt and the tooltip set
// again, while the icon, its image and its handlers stay as the first build made them.
//
// Quit asks for an exit with 0, which the exit protocol holds back and hands to the terminate
// veto, so that a running batch is asked about first.
//
//   TW_TRY(co_await tray_menu_setup(app));
//   auto [tx, rx] = make_channel<ConfigChange>(kConfigChangeChannelCapacity);
//   config_change_mediator_subscribe(mediator, std::move(tx));
//   app->spawn(tray_menu_refresh_on_language_change(app, std::move(rx)));
#pragma once

#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "features/popover/manager.h"
#include "platform/shell/app.h"
#include "platform/shell/tray.h"
#include "utils/channel.h"
#include "utils/error.h"
#include "zodovud/config/models.h"
#include "zodovud/config_change/config_change.h"

namespace tw::features::traymenu {

inline constexpr char kMenuBarSetupErrorKey[] = "menu-bar-setup-error";
inline constexpr char kRefreshErrorKey[] = "tray-menu-refresh-after-language-change-error";
inline constexpr char kShowMainWindowErrorKey[] = "menu-show-main-window-error";
inline constexpr char kUnknownMenuItemKey[] = "unknown-menu-item-warning";
inline constexpr char kTrayIconResource[] = "resources/images/tarnwhistle_tray_color.png";

// The four titles, in menu order, and the tooltip.
inline constexpr const char* kItemTitleKeys[] = {
    "tray_menu_item_quit_title", "tray_menu_item_show_main_window_title",
    "app_menu_item_settings_title", "tray_menu_item_toggle_app_icon_title"};
inline constexpr char kTooltipKey[] = "common_app_name_short";

// Main thread. Builds the four items and the menu from the registered configuration and
// `Localiser`; sets the tooltip ("tray-set-tooltip") and then the menu ("tray-set-menu") of an
// icon that exists, or else reads the image ("tray-icon-path", "tray-icon-from-path") and builds
// the icon ("tray-build") with the menu off the left button and the two handlers below.
Result<void> tray_menu_build(platform::shell::App& app);

// The same from the async run time: handed to the main thread and waited for, or built at once
// while the event loop has not started. Fails with "tray-main-thread" when the main thread cannot
// take it.
boost::asio::awaitable<Result<void>> tray_menu_setup(std::shared_ptr<platform::shell::App> app);

// Rebuilds after every localisation notice (new translations, new locale) and ignores the
// remote configuration's; a failed rebuild is reported under
// "tray-menu-refresh-after-language-change-error" and the task waits for the next notice. Ends
// when the channel closes or the application is gone.
boost::asio::awaitable<void> tray_menu_refresh_on_language_change(
    std::weak_ptr<platform::shell::App> app,
    Receiver<zodovud::config_change::ConfigChange> receiver);

// Main thread. The item ids are those of the first build; the first equal one decides. An id
// none of them holds is reported under "unknown-menu-item-warning".
void tray_menu_handle_event(platform::shell::App& app, const zodovud::config::MenuItemsConfig& ids,
                            const platform::shell::TrayMenuEvent& event);

// Main thread. A left click, seen on its release, toggles the pop-over at the pointer; every
// other event is the shell's business or nobody's.
void tray_icon_handle_event(popover::Manager& manager, const platform::shell::TrayIconEvent& event);

}  // namespace tw::features::traymenu
