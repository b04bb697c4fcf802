// The three global shortcuts (show the main window, toggle the pop-over, toggle the main window's
// always-on-top state): each a stored text, registered with the shell's global-shortcut plug-in
// and remembered in its runtime state, which the shortcut handler matches presses against by id.
//
// A set command trims the text, parses it, moves the registration from the remembered
// combination to the new one and stores the canonical text (JSON null for none), answering it.
// The new combination is registered before the old one is released; when that release fails,
// the new one is released again and the old one stays. A failure is reported under the
// shortcut's "-update-error" before the command rejects. Start-up parses the stored texts as they
// stand and registers them, reporting under "-init-error".
//
// The runtime state's lock is held only to copy the record in or out, never across a
// registration.
//
//   auto parsed = TW_TRY(parse_global_shortcut("Control+Shift+K", texts.parse));
//   TW_TRY(update_global_shortcut(app, slot, parsed, texts.register_key, texts.unregister_key));
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

// Before the settings service's namespace is declared here: these name the storage's service
// layer as `service::`.
#include "features/usersettings/storage.h"
#include "platform/shell/app.h"
#include "utils/error.h"

namespace tw::features::usersettings {

namespace service {
class Service;
}
struct ShortcutSlot;

// A parsed shortcut: its canonical text and the plug-in's id of the combination.
struct RegisteredShortcut {
  std::string text;
  std::uint32_t id = 0;
  bool operator==(const RegisteredShortcut&) const = default;
};

// In the order start-up registers them.
enum class GlobalShortcut { kShowMainWindow, kShowPopover, kToggleMainWindowAlwaysOnTop };

struct GlobalShortcutTexts {
  std::string_view row;
  std::string_view parse;
  std::string_view register_key;
  std::string_view unregister_key;
  std::string_view update_error;
  std::string_view init_error;
};
const GlobalShortcutTexts& global_shortcut_texts(GlobalShortcut shortcut);

inline constexpr char kUnregisterOldErrorPrefix[] =
    "usersettings-global-shortcut-update-unregister-old-error: ";
inline constexpr char kRollbackErrorSeparator[] = "; rollback-error: ";
inline constexpr char kShortcutPluginMissingKey[] = "global-shortcut-plugin-missing";

// The plug-in's parse failure under `context`.
Result<RegisteredShortcut> parse_global_shortcut(std::string_view text, std::string_view context);

// The plug-in's registration and release of `text`, failures under `context`.
Result<void> register_global_shortcut(platform::shell::App& app, std::string_view text,
                                      std::string_view context);
Result<void> unregister_global_shortcut(platform::shell::App& app, std::string_view text,
                                        std::string_view context);

// Under the slot's lock: a copy of the remembered record, its replacement, and whether it is the
// combination `id`.
std::optional<RegisteredShortcut> runtime_state_get_shortcut(ShortcutSlot& slot);
void runtime_state_set_shortcut(ShortcutSlot& slot, std::optional<RegisteredShortcut> shortcut);
bool runtime_state_matches_shortcut(ShortcutSlot& slot, std::uint32_t id);

// Moves the registration from the remembered combination to `next` and remembers it.
Result<void> update_global_shortcut(platform::shell::App& app, ShortcutSlot& slot,
                                    std::optional<RegisteredShortcut> next,
                                    std::string_view register_context,
                                    std::string_view unregister_context);

// The registered runtime state of the shortcut.
std::shared_ptr<ShortcutSlot> global_shortcut_slot(const platform::shell::App& app,
                                                   GlobalShortcut shortcut);

// The commands: the stored text as it stands (null when none), and the set procedure.
boost::asio::awaitable<Result<std::optional<std::string>>> usersettings_get_global_shortcut(
    GlobalShortcut shortcut, std::shared_ptr<service::Service> service);
boost::asio::awaitable<Result<std::optional<std::string>>> usersettings_set_global_shortcut(
    GlobalShortcut shortcut, std::optional<std::string> text,
    std::shared_ptr<service::Service> service);

boost::asio::awaitable<Result<std::optional<std::string>>>
feature_usersettings_get_show_main_window_shortcut(std::shared_ptr<service::Service> service);
boost::asio::awaitable<Result<std::optional<std::string>>>
feature_usersettings_set_show_main_window_shortcut(std::optional<std::string> shortcut,
                                                   std::shared_ptr<service::Service> service);
boost::asio::awaitable<Result<std::optional<std::string>>>
feature_usersettings_get_show_popover_shortcut(std::shared_ptr<service::Service> service);
boost::asio::awaitable<Result<std::optional<std::string>>>
feature_usersettings_set_show_popover_shortcut(std::optional<std::string> shortcut,
                                               std::shared_ptr<service::Service> service);
boost::asio::awaitable<Result<std::optional<std::string>>>
feature_usersettings_get_toggle_main_window_always_on_top_shortcut(
    std::shared_ptr<service::Service> service);
boost::asio::awaitable<Result<std::optional<std::string>>>
feature_usersettings_set_toggle_main_window_always_on_top_shortcut(
    std::optional<std::string> shortcut, std::shared_ptr<service::Service> service);

}  // namespace tw::features::usersettings
