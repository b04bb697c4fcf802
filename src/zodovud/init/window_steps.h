// The two window steps of the initialisation task, both run on the shell's main thread: the main
// window, built and shown at start unless the user wants it only on demand, and the other windows'
// start: the hidden pop-over with its styles, the first window titles and their refresh after
// every configuration change.
//
//   setup_main_window(app, show_on_startup, steps);   // steps.window_show_main builds it
//   setup_other_windows(app);
#pragma once

#include "platform/shell/shell.h"

namespace tw::zodovud::init {

class InitSteps;

inline constexpr char kMainWindowSetupFailedKey[] = "init-app-failed-app-main-window-setup";
inline constexpr char kOtherWindowsSetupFailedKey[] = "init-app-failed-app-other-windows-setup";
inline constexpr char kPopoverWindowCreateErrorKey[] = "popover-window-create-error";

// Records "main-window-before-show" and, unless the window cannot be built,
// "main-window-after-show"; a failure is reported as "setup-main-window-error {text}".
void setup_main_window(platform::shell::App& app, bool show_on_startup, InitSteps& steps);

// Reports its own failures.
void setup_other_windows(platform::shell::App& app);

}  // namespace tw::zodovud::init
