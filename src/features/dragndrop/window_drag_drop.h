// Files dragged onto a window from another program, handed to that window's page.
//
// The window-event handler passes every event of the main window and of the pop-over here; only a
// file drop concerns the page, the rest is ignored.
//
//   emit_windows_window_drag_drop(app, window.label(), event);
#pragma once

#include <string_view>

#include "platform/shell/shell.h"

namespace tw::features::dragndrop {

inline constexpr char kWindowDragDropEvent[] = "windows-window-drag-drop";

// Main thread; never fails.
void emit_windows_window_drag_drop(platform::shell::App& app, std::string_view label,
                                   const platform::shell::WindowEvent& event);

}  // namespace tw::features::dragndrop
