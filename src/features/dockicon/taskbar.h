// Applying the taskbar-button choice to the windows: the flag first (windows created from then on
// obey it), then every open window in the shell's order (by label). Hiding also takes the
// progress bar off each window; showing again does not bring it back, the next processing status
// does.
//
// The shell has no taskbar here: the button and its bar are window state (`skip_taskbar`,
// `taskbar_progress`).
//
//   TW_TRY(taskbar_apply_visibility(app, false));   // every button gone, the flag set
#pragma once

#include "features/dockicon/runtime_state.h"
#include "platform/shell/app.h"
#include "utils/error.h"

namespace tw::features::dockicon {

inline constexpr char kProgressClearErrorKey[] = "windows-taskbar-progress-clear-error";

// A window whose bar cannot be cleared is reported under "windows-taskbar-progress-clear-error"
// ("windows-taskbar-progress-clear label={label}") and the others go on; a window whose button
// cannot be changed ends the call with "windows-taskbar-visibility-apply label={label}", the
// windows after it unchanged.
Result<void> taskbar_apply_visibility(platform::shell::App& app, bool show);

}  // namespace tw::features::dockicon
