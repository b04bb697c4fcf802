// The three global shortcuts' registration states: for each kind, the shortcut registered now,
// if any. Each is its own slot (none shared between kinds); copies of one state share its slot.
//
//   auto state = *app.state<show_popover_shortcut::RuntimeState>();
//   std::lock_guard lock(state.slot->mutex);
//   state.slot->shortcut = "CmdOrCtrl+Shift+K";
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace tw::features::usersettings {

struct ShortcutSlot {
  std::mutex mutex;
  std::optional<std::string> shortcut;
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
