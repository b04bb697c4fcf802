// The three global shortcuts' registration states: for each kind, the shortcut registered now,
// if any. Each is its own slot (none shared between kinds); copies of one state share its slot.
//
//   auto state = *app.state<show_popover_shortcut::RuntimeState>();
//   auto registered = runtime_state_get_shortcut(*state.slot);
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "features/usersettings/global_shortcuts.h"

namespace tw::features::usersettings {

struct ShortcutSlot {
  std::mutex mutex;
  std::optional<RegisteredShortcut> shortcut;
};

// Distinct types, so that the registry keeps one of each.
template <int Kind>
struct ShortcutRuntimeState {
  std::shared_ptr<ShortcutSlot> slot = std::make_shared<ShortcutSlot>();
};

namespace toggle_main_window_always_on_top_shortcut {
using RuntimeState = ShortcutRuntimeState<0>;
}
namespace show_popover_shortcut {
using RuntimeState = ShortcutRuntimeState<1>;
}
namespace show_main_window_shortcut {
using RuntimeState = ShortcutRuntimeState<2>;
}

}  // namespace tw::features::usersettings
