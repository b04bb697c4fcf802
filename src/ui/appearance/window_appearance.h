// Creating a window of the configuration with its appearance: the one place that turns a
// `WindowConfig` record into a shell window, for every window of the program.
//
// The window gets the record's label and page, its localised title (window_titles.h), its sizes,
// no system frame, the page's frozen appearance object with the record's tint (an
// initialisation script), no taskbar button while the program keeps its taskbar button hidden,
// and the variant's look: an ordinary window is resizable with a frame shadow and, with
// `blur_enabled`, a backdrop tinted with the record's colour; the pop-over stays on top,
// unfocused, without shadow and never in the taskbar. The window is created hidden: the caller
// shows it. Called on the main thread.
//
//   auto record = config.app_windows.settings;   // a copy, its url replaced by the page to open
//   auto window = TW_TRY(window_apply_appearance(*app, record, std::nullopt));
//   TW_TRY(window.show());
#pragma once

#include <optional>

#include "platform/shell/shell.h"
#include "utils/error.h"
#include "zodovud/config/models.h"

namespace tw::ui::appearance {

inline constexpr char kApplyBackdropErrorKey[] = "windows-decorations-window-apply-acrylic-error";

// `owner`, when given, owns the new window. Fails with the context "window-set-parent" when the
// owner is gone and with "window-build-error {shell's text}" when the shell refuses the window;
// a backdrop that cannot be laid is reported and the window returned all the same.
Result<platform::shell::Window> window_apply_appearance(
    platform::shell::App& app, const zodovud::config::WindowConfig& record,
    const std::optional<platform::shell::Window>& owner);

}  // namespace tw::ui::appearance
