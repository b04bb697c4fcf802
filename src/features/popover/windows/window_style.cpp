/*
 * Rejects an empty or destroyed shell window, then applies the tool-window and topmost styles in
 * that order, putting a failure of either under its own key.
 */
#include "features/popover/windows/window_style.h"

namespace tw::features::popover::windows {
namespace shell = platform::shell;

Result<shell::Window> popover_window_handle(const shell::Window& window) {
  if (!window || window.is_destroyed()) return fail("windows-popover-window-handle-error");
  return window;
}

Result<void> popover_set_window_style(shell::Window handle) {
  // A failure here returns at once, so the window is then not raised.
  TW_TRY(context(handle.set_tool_window(true), "windows-popover-set-window-style-error"));
  return context(handle.set_always_on_top(true), "windows-popover-style-set-window-pos");
}

}  // namespace tw::features::popover::windows
