// The one handler the global-shortcut plug-in calls, on the main thread, for every press and
// release of every registered combination. A press is matched by id against the three shortcuts'
// runtime states, in the order show main window, toggle pop-over, toggle always-on-top; each one
// that matches runs its action. Every failure is reported and dropped.
//
// The always-on-top toggle reads and writes the store, so it runs detached on the async run time
// and the handler returns at once.
//
//   .global_shortcut = &tw::plugins::shortcuts::global_shortcut_handler,
#pragma once

#include <cstdint>

#include "platform/shell/app.h"
#include "platform/shell/plugins.h"

namespace tw::plugins::shortcuts {

inline constexpr char kShowErrorKey[] = "global-shortcut-main-window-show-error";
inline constexpr char kPopoverToggleErrorKey[] = "global-shortcut-popover-toggle-error";
inline constexpr char kPopoverManagerMissingKey[] = "global-shortcut-popover-manager-missing";
inline constexpr char kAlwaysOnTopToggleErrorKey[] =
    "global-shortcut-main-window-always-on-top-toggle-error";
inline constexpr char kAlwaysOnTopServiceMissingKey[] =
    "global-shortcut-main-window-always-on-top-service-missing";

void global_shortcut_handler(platform::shell::App& app, std::uint32_t id,
                             platform::shell::ShortcutState state);

}  // namespace tw::plugins::shortcuts
