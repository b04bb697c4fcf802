// Creating a window of the configuration with its appearance: the one place that turns a
// `WindowConfig` entry into a shell window.
//
// For now it creates the headless shell's window from the entry's label, url and sizes; the tint,
// the appearance script and the platform's window effects are added here when the windows'
// subsystem arrives. Called on the main thread.
//
//   auto entry = config.app_windows.settings;   // a copy, its url replaced by the page to open
//   auto window = window_apply_appearance(*app, entry);
#pragma once

#include "platform/shell/shell.h"
#include "utils/error.h"
#include "zodovud/config/models.h"

namespace tw::ui::appearance {

// The window has no parent window.
Result<platform::shell::Window> window_apply_appearance(platform::shell::App& app,
                                                        const zodovud::config::WindowConfig& entry);

}  // namespace tw::ui::appearance
