// The taskbar-icon state: one flag, set while the user keeps the program in the tray with its
// taskbar buttons hidden. The exit handling and the close-to-tray rule read it; the taskbar
// visibility operations set it. Copies share the flag.
//
//   app.manage(std::make_shared<RuntimeState>());
//   if (taskbar_button_hidden(app)) event.prevent_close();
#pragma once

#include <atomic>
#include <memory>

#include "platform/shell/app_state.h"

namespace tw::features::dockicon {

struct RuntimeState {
  std::shared_ptr<std::atomic<bool>> flag = std::make_shared<std::atomic<bool>>(false);

  bool hidden() const { return flag->load(); }
  void set_hidden(bool hidden) const { flag->store(hidden); }
};

// The registered flag; false while none is registered.
inline bool taskbar_button_hidden(const platform::shell::StateRegistry& app) {
  const auto state = app.try_state<RuntimeState>();
  return state && state->hidden();
}

}  // namespace tw::features::dockicon
