// The pop-over's place among the windows: a tool window above all others that takes the focus
// when it is shown. The start-up gives it these styles once, right after creating it.
//
//   auto handle = TW_TRY(popover_window_handle(window));
//   TW_TRY(popover_set_window_style(handle));
#pragma once

#include "platform/shell/shell.h"
#include "utils/error.h"

namespace tw::features::popover::windows {

// The window system's handle of the window: here the shell window itself. Fails with
// "windows-popover-window-handle-error" once the window is destroyed.
Result<platform::shell::Window> popover_window_handle(const platform::shell::Window& window);

// Tool window and topmost, position and size unchanged, without activating it now. Fails with
// "windows-popover-set-window-style-error" when the style cannot be set and
// "windows-popover-style-set-window-pos" when the window cannot be raised to the top.
Result<void> popover_set_window_style(platform::shell::Window handle);

}  // namespace tw::features::popover::windows
