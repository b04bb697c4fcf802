/*
 * Keeps each global shortcut in step across three places: the shell's shortcut plugin, a slot in
 * memory that remembers what is registered, and a row in the settings table. A change is parsed,
 * registered with the plugin, remembered in the slot and written to the row, in that order; a read
 * takes the row alone. The shortcuts share this one path, and the GlobalShortcut value picks the
 * slot, the row and the error keys.
 */
#include "features/usersettings/global_shortcuts.h"

#include "features/analytics/report.h"
#include "features/usersettings/service.h"
#include "features/usersettings/shortcut_states.h"
#include "features/usersettings/user_settings_rows.h"
#include "platform/shell/plugins.h"
#include "utils/utf8.h"

namespace tw::features::usersettings {
namespace shell = platform::shell;
namespace asio = boost::asio;

namespace {

// A success holds a pointer that is not null, so callers use it without testing it again.
Result<shell::GlobalShortcutPlugin*> shortcut_plugin(shell::App& app) {
  auto* plugin = app.plugin<shell::GlobalShortcutPlugin>();
  if (!plugin) return fail(kShortcutPluginMissingKey);
  return plugin;
}

// Finds the slot through the service's own states. The last case breaks out to the final return,
// so a value without a case would also end at the always-on-top slot; a new shortcut needs its
// case here and in global_shortcut_slot. The reference relies on the service staying alive, which
// the caller's shared pointer ensures.
ShortcutSlot& service_slot(const service::Service& service, GlobalShortcut shortcut) {
  const auto& states = service.shortcuts();
  switch (shortcut) {
    case GlobalShortcut::kShowMainWindow:
      return *states.show_main_window.slot;
    case GlobalShortcut::kShowPopover:
      return *states.show_popover.slot;
    case GlobalShortcut::kToggleMainWindowAlwaysOnTop:
      break;
  }
  return *states.always_on_top.slot;
}

// The row is written last, so a shortcut that does not parse or that the plugin refuses never
// reaches the table. The service is taken by value, which keeps it alive in the coroutine across
// the awaited write.
asio::awaitable<Result<std::optional<std::string>>> set_global_shortcut(
    GlobalShortcut shortcut, std::optional<std::string> text,
    std::shared_ptr<service::Service> service) {
  const auto& texts = global_shortcut_texts(shortcut);
  std::optional<RegisteredShortcut> parsed;
  // No text and a text of white space alone, such as "  ", both leave parsed empty, and that
  // means: remove the shortcut.
  if (text) {
    const auto trimmed = trim_unicode_white_space(*text);
    if (!trimmed.empty()) {
      TW_CO_ASSIGN_OR_RETURN(parsed, parse_global_shortcut(trimmed, texts.parse));
    }
  }
  const auto app = service->app();
  if (!app) co_return fail("app-not-running");
  // parsed is copied in, not moved, because its text is still needed for the row.
  TW_CO_RETURN_IF_ERROR(update_global_shortcut(*app, service_slot(*service, shortcut), parsed,
                                               texts.register_key, texts.unregister_key));
  std::optional<std::string> stored;
  // What is stored and returned is the text the parser gave, not the caller's input.
  if (parsed) stored = parsed->text;
  TW_CO_RETURN_IF_ERROR(
      co_await usersettings_set_shortcut(service->store().rows(), texts.row, stored));
  co_return stored;
}

}  // namespace

// The row key and the error keys of one shortcut. The enumerator's value is the index, so the
// entries must stay in the order of GlobalShortcut. The table is static, so a coroutine may hold
// the reference across its awaits.
const GlobalShortcutTexts& global_shortcut_texts(GlobalShortcut shortcut) {
  static const GlobalShortcutTexts kTexts[] = {
      {kShowMainWindowShortcutKey, "show-main-window-shortcut-parse",
       "show-main-window-shortcut-register", "show-main-window-shortcut-unregister",
       "show-main-window-shortcut-update-error", "show-main-window-shortcut-init-error"},
      {kShowPopoverShortcutKey, "show-popover-shortcut-parse", "show-popover-shortcut-register",
       "show-popover-shortcut-unregister", "show-popover-shortcut-update-error",
       "show-popover-shortcut-init-error"},
      {kToggleMainWindowAlwaysOnTopShortcutKey, "toggle-main-window-always-on-top-shortcut-parse",
       "toggle-main-window-always-on-top-shortcut-register",
       "toggle-main-window-always-on-top-shortcut-unregister",
       "toggle-main-window-always-on-top-shortcut-update-error",
       "toggle-main-window-always-on-top-shortcut-init-error"},
  };
  return kTexts[static_cast<int>(shortcut)];
}

// Keeps the id beside the text: the id decides whether two shortcuts are the same, the text is
// what gets registered and stored.
Result<RegisteredShortcut> parse_global_shortcut(std::string_view text, std::string_view context) {
  auto parsed = shell::parse_shortcut(text);
  if (!parsed) return fail(std::move(parsed).error().context(std::string(context)));
  return RegisteredShortcut{std::move(parsed->text), parsed->id};
}

// A missing plugin and a refused registration both come back under the caller's context. The slot
// is not touched; update_global_shortcut sets it afterwards.
Result<void> register_global_shortcut(shell::App& app, std::string_view text,
                                      std::string_view context) {
  auto* plugin = TW_TRY(tw::context(shortcut_plugin(app), std::string(context)));
  return tw::context(plugin->register_shortcut(text), std::string(context));
}

Result<void> unregister_global_shortcut(shell::App& app, std::string_view text,
                                        std::string_view context) {
  auto* plugin = TW_TRY(tw::context(shortcut_plugin(app), std::string(context)));
  return tw::context(plugin->unregister_shortcut(text), std::string(context));
}

// Returns a copy made under the lock, so the caller can go on using it while another thread
// changes the slot.
std::optional<RegisteredShortcut> runtime_state_get_shortcut(ShortcutSlot& slot) {
  std::lock_guard lock(slot.mutex);
  return slot.shortcut;
}

void runtime_state_set_shortcut(ShortcutSlot& slot, std::optional<RegisteredShortcut> shortcut) {
  std::lock_guard lock(slot.mutex);
  slot.shortcut = std::move(shortcut);
}

// An empty slot matches no id. The lock is taken inside the getter, so do not call this while
// holding the slot's mutex.
bool runtime_state_matches_shortcut(ShortcutSlot& slot, std::uint32_t id) {
  const auto remembered = runtime_state_get_shortcut(slot);
  return remembered && remembered->id == id;
}

// Moves the plugin and the slot from the remembered shortcut to next, where an empty next means
// none. The slot is written only after the plugin calls have succeeded, so each failure leaves it
// at the old value. Its lock covers the read at the start and the write at the end, not the plugin
// calls between them.
Result<void> update_global_shortcut(shell::App& app, ShortcutSlot& slot,
                                    std::optional<RegisteredShortcut> next,
                                    std::string_view register_context,
                                    std::string_view unregister_context) {
  const auto old = runtime_state_get_shortcut(slot);
  if (!old && !next) return {};
  if (!old) {
    TW_TRY(register_global_shortcut(app, next->text, register_context));
  } else if (!next) {
    TW_TRY(unregister_global_shortcut(app, old->text, unregister_context));
  } else if (old->id == next->id) {
    // The same id needs no plugin call. If only the spelling differs, the code falls through to
    // the end and the slot takes the new text.
    if (old->text == next->text) return {};
  } else {
    // The new one first: should it be refused, the old one has never stopped working.
    TW_TRY(register_global_shortcut(app, next->text, register_context));
    // The old shortcut could not be released, so the new one is taken back: the slot still names
    // the old one, and the plugin should match it.
    if (auto released = unregister_global_shortcut(app, old->text, unregister_context); !released) {
      std::string text = kUnregisterOldErrorPrefix + released.error().debug_text();
      if (auto rollback = unregister_global_shortcut(app, next->text, unregister_context);
          !rollback) {
        // With the rollback failed too, the message carries both errors, the failed release first.
        text += kRollbackErrorSeparator + rollback.error().debug_text();
      }
      return fail(std::move(text));
    }
  }
  runtime_state_set_shortcut(slot, std::move(next));
  return {};
}

// The same choice as service_slot, made from the app's states for callers without a service. The
// matching RuntimeState must already be in the app. The shared pointer keeps the slot alive for as
// long as the caller holds it.
std::shared_ptr<ShortcutSlot> global_shortcut_slot(const shell::App& app, GlobalShortcut shortcut) {
  switch (shortcut) {
    case GlobalShortcut::kShowMainWindow:
      return app.state<show_main_window_shortcut::RuntimeState>()->slot;
    case GlobalShortcut::kShowPopover:
      return app.state<show_popover_shortcut::RuntimeState>()->slot;
    case GlobalShortcut::kToggleMainWindowAlwaysOnTop:
      break;
  }
  return app.state<toggle_main_window_always_on_top_shortcut::RuntimeState>()->slot;
}

// Reads the row, not the slot, so it gives the stored choice even when that shortcut is not
// registered at the moment.
asio::awaitable<Result<std::optional<std::string>>> usersettings_get_global_shortcut(
    GlobalShortcut shortcut, std::shared_ptr<service::Service> service) {
  co_return co_await usersettings_get_shortcut(service->store().rows(),
                                               global_shortcut_texts(shortcut).row);
}

// Wraps the whole change so that a failure of any step, from parsing to the row, is reported once
// under the shortcut's update key and still returned to the caller.
asio::awaitable<Result<std::optional<std::string>>> usersettings_set_global_shortcut(
    GlobalShortcut shortcut, std::optional<std::string> text,
    std::shared_ptr<service::Service> service) {
  auto stored = co_await set_global_shortcut(shortcut, std::move(text), std::move(service));
  if (!stored)
    analytics::report_non_fatal_error(global_shortcut_texts(shortcut).update_error, stored.error());
  co_return stored;
}

// This function and those below fix the shortcut for the shared get and set. They are not
// coroutines themselves but hand on the awaitable.
asio::awaitable<Result<std::optional<std::string>>>
feature_usersettings_get_show_main_window_shortcut(std::shared_ptr<service::Service> service) {
  return usersettings_get_global_shortcut(GlobalShortcut::kShowMainWindow, std::move(service));
}

asio::awaitable<Result<std::optional<std::string>>>
feature_usersettings_set_show_main_window_shortcut(std::optional<std::string> shortcut,
                                                   std::shared_ptr<service::Service> service) {
  return usersettings_set_global_shortcut(GlobalShortcut::kShowMainWindow, std::move(shortcut),
                                          std::move(service));
}

asio::awaitable<Result<std::optional<std::string>>> feature_usersettings_get_show_popover_shortcut(
    std::shared_ptr<service::Service> service) {
  return usersettings_get_global_shortcut(GlobalShortcut::kShowPopover, std::move(service));
}

asio::awaitable<Result<std::optional<std::string>>> feature_usersettings_set_show_popover_shortcut(
    std::optional<std::string> shortcut, std::shared_ptr<service::Service> service) {
  return usersettings_set_global_shortcut(GlobalShortcut::kShowPopover, std::move(shortcut),
                                          std::move(service));
}

asio::awaitable<Result<std::optional<std::string>>>
feature_usersettings_get_toggle_main_window_always_on_top_shortcut(
    std::shared_ptr<service::Service> service) {
  return usersettings_get_global_shortcut(GlobalShortcut::kToggleMainWindowAlwaysOnTop,
                                          std::move(service));
}

// As with the other setters, the result is the text now in the row, or none when the shortcut was
// removed.
asio::awaitable<Result<std::optional<std::string>>>
feature_usersettings_set_toggle_main_window_always_on_top_shortcut(
    std::optional<std::string> shortcut, std::shared_ptr<service::Service> service) {
  return usersettings_set_global_shortcut(GlobalShortcut::kToggleMainWindowAlwaysOnTop,
                                          std::move(shortcut), std::move(service));
}

}  // namespace tw::features::usersettings
