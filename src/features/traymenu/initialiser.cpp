/*
 * Turns the registered configuration and the current localised texts into a tray menu, then
 * updates the icon that already carries the configured id or builds a new one with image and
 * handlers. `tray_menu_setup` carries that work from a coroutine to the main thread, and the
 * refresh loop goes through it again for each localisation notice. Failures travel up as `Result`
 * with a context key added at each step; the refresh loop and the menu handler are the places that
 * report them. The menu handler compares ids with a copy of the items taken when the icon was
 * built.
 */
#include "features/traymenu/initialiser.h"

#include <array>
#include <utility>

#include <fmt/format.h>

#include "features/analytics/report.h"
#include "features/dockicon/commands.h"
#include "features/l10n/localiser.h"
#include "features/settings/settings_window.h"
#include "platform/shell/path_resolver.h"
#include "platform/shell/plugins.h"
#include "ui/windows/main_window.h"

namespace tw::features::traymenu {
namespace {

namespace shell = platform::shell;
using zodovud::config::MenuItemConfig;
using zodovud::config::MenuItemsConfig;

// A text that does not parse gives an item without accelerator: a bad configuration must not
// cost the user the menu.
std::optional<shell::ShortcutCombination> accelerator(const MenuItemConfig& item) {
  if (!item.keyboard) return std::nullopt;
  auto parsed = shell::parse_shortcut(*item.keyboard);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

shell::TrayMenu build_menu(const l10n::Localiser& localiser, const MenuItemsConfig& items) {
  // The order must match `kItemTitleKeys`, because the title is picked by index: entry 1 gives
  // `show_main_window` the key "tray_menu_item_show_main_window_title". An entry moved in one list
  // only would put a title on the wrong id.
  const std::array<const MenuItemConfig*, 4> in_order = {&items.quit, &items.show_main_window,
                                                         &items.settings, &items.dock_visibility};
  shell::TrayMenu menu;
  for (std::size_t i = 0; i < in_order.size(); ++i) {
    menu.items.push_back({.id = in_order[i]->id,
                          .title = l10n::localiser_format(localiser, kItemTitleKeys[i]),
                          .enabled = true,
                          .accelerator = accelerator(*in_order[i])});
  }
  return menu;
}

Result<shell::TrayImage> icon_image(const shell::App& app) {
  auto path =
      context(app.path_resolver().resolve(kTrayIconResource, shell::BaseDirectory::kResource),
              "tray-icon-path");
  if (!path) return std::unexpected(std::move(path).error());
  return context(shell::tray_image_from_path(*path), "tray-icon-from-path");
}

}  // namespace

Result<void> tray_menu_build(shell::App& app) {
  const auto localiser = app.state<l10n::Localiser>();
  const auto config = app.state<const zodovud::config::TarnwhistleConfig>();
  const auto& menu_config = config->menu;
  auto menu = build_menu(*localiser, menu_config.items);
  auto tooltip = l10n::localiser_format(*localiser, kTooltipKey);

  auto& tray = app.tray();
  if (tray.contains(menu_config.id)) {
    // A failure here returns before the menu is touched.
    TW_TRY(context(tray.set_tooltip(menu_config.id, std::move(tooltip)), "tray-set-tooltip"));
    TW_TRY(context(tray.set_menu(menu_config.id, std::move(menu)), "tray-set-menu"));
    return {};
  }
  // Reached on a first build only, so a language change never needs the image file again.
  auto image = TW_TRY(icon_image(app));
  auto manager = app.state<popover::Manager>();
  return context(
      tray.build({.id = menu_config.id,
                  .tooltip = std::move(tooltip),
                  .image = std::move(image),
                  .menu = std::move(menu),
                  .menu_on_left_click = false,
                  .on_menu_event =
                      [ids = menu_config.items](shell::App& a, const shell::TrayMenuEvent& e) {
                        // The handler outlives this call and `menu_config` is a mere reference, so
                        // it works on its own copy of the items.
                        tray_menu_handle_event(a, ids, e);
                      },
                  .on_icon_event =
                      [manager](shell::App&, const shell::TrayIconEvent& e) {
                        tray_icon_handle_event(*manager, e);
                      }}),
      "tray-build");
}

boost::asio::awaitable<Result<void>> tray_menu_setup(std::shared_ptr<shell::App> app) {
  // Before the event loop runs there is no main thread to wait for (a start driven step by step,
  // as tests do): the shell's state is built here.
  if (!app->is_running()) co_return tray_menu_build(*app);
  // Room for one result is enough, since the posted task sends once.
  auto [tx, rx] = make_channel<Result<void>>(1);
  // The sender moves into the task. Should the task be destroyed without running, the channel
  // closes and the receive below comes back empty instead of waiting for ever.
  auto posted = app->try_run_on_main_thread(
      [app, tx = std::move(tx)]() mutable { tx.send(tray_menu_build(*app)); });
  if (!posted) co_return context(std::move(posted), "tray-main-thread");
  auto built = co_await rx.async_receive();
  if (!built) co_return fail(Error("tray-main-thread-dropped").context("tray-main-thread"));
  co_return std::move(*built);
}

boost::asio::awaitable<void> tray_menu_refresh_on_language_change(
    std::weak_ptr<shell::App> app, Receiver<zodovud::config_change::ConfigChange> receiver) {
  using zodovud::config_change::ConfigChange;
  for (;;) {
    const auto change = co_await receiver.async_receive();
    if (!change) co_return;
    if (*change != ConfigChange::TranslationsUpdated && *change != ConfigChange::LocaleChanged)
      continue;
    // Between notices the task holds only a weak pointer, so waiting does not keep the application
    // alive. The strong one is moved into the rebuild and ends with it.
    auto strong = app.lock();
    if (!strong) co_return;
    // Awaited before the next receive, so the rebuilds of this task never overlap.
    auto rebuilt = co_await tray_menu_setup(std::move(strong));
    if (!rebuilt) analytics::report_non_fatal_error(kRefreshErrorKey, rebuilt.error());
  }
}

void tray_menu_handle_event(shell::App& app, const MenuItemsConfig& ids,
                            const shell::TrayMenuEvent& event) {
  if (event.id == ids.quit.id) {
    app.request_exit(0);
  } else if (event.id == ids.show_main_window.id) {
    (void)analytics::reported(ui::windows::show_main_window(app, true), kShowMainWindowErrorKey);
  } else if (event.id == ids.dock_visibility.id) {
    // The toggle is a coroutine: the handler returns before it has finished and does not see its
    // outcome.
    app.spawn(dockicon::taskbar_button_toggle(app.shared_from_this()));
  } else if (event.id == ids.settings.id) {
    settings::show_settings_window_default(app.shared_from_this());
  } else {
    analytics::report_non_fatal_error(kUnknownMenuItemKey,
                                      Error(fmt::format("menu_item_id = {}", event.id)));
  }
}

void tray_icon_handle_event(popover::Manager& manager, const shell::TrayIconEvent& event) {
  // One click arrives as a press and a release; acting on both would toggle twice and leave the
  // pop-over as it was.
  if (event.kind != shell::TrayIconEventKind::kClick || event.button != shell::MouseButton::kLeft ||
      event.button_state != shell::MouseButtonState::kUp)
    return;
  manager.windows_popover_update_visibility_at_cursor(popover::PopoverVisibilityAction::Toggle,
                                                      popover::PopoverShowReason::User);
}

}  // namespace tw::features::traymenu
