#include "features/popover/windows_manager.h"

namespace tw::features::popover::windows::manager {

Result<PopoverVisibility> Manager::popover_state_get_visibility_state() {
  std::lock_guard hold(window->mutex);
  // Only the window's own show sets the shown state; every other value is a hidden pop-over.
  return window->value.state == static_cast<std::uint8_t>(PopoverVisibility::shown)
             ? PopoverVisibility::shown
             : PopoverVisibility::hidden;
}

}  // namespace tw::features::popover::windows::manager
