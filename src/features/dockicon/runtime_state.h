// The taskbar-icon state: one flag, set while the user keeps the program in the tray with its
// taskbar buttons hidden. The exit handling and the close-to-tray rule read it; the taskbar
// visibility operations set it. Copies share the flag.
//
//   app.manage(std::make_shared<RuntimeState>());
//   if (app.state<RuntimeState>()->hidden()) event.prevent_close();
#pragma once

#include <atomic>
#include <memory>

namespace tw::features::dockicon {

struct RuntimeState {
  std::shared_ptr<std::atomic<bool>> flag = std::make_shared<std::atomic<bool>>(false);

  bool hidden() const { return flag->load(); }
  void set_hidden(bool hidden) const { flag->store(hidden); }
};

}  // namespace tw::features::dockicon
