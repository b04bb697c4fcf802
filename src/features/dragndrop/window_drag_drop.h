// Files dragged onto a window from another program, handed to the pages with the Alt key's state.
//
// The window-event handler passes every event of the main window and of the pop-over here; only a
// file drop concerns the pages, the rest is ignored. The pages take their drops from this event,
// not from the shell's own drop event.
//
//   emit_windows_window_drag_drop(app, window.label(), event);
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/shell/shell.h"
#include "utils/wire/wire.h"

namespace tw::features::dragndrop {

inline constexpr char kWindowDragDropEvent[] = "windows-window-drag-drop";
inline constexpr char kWindowDragDropEmitErrorKey[] = "windows-window-drag-drop-emit-error";
inline constexpr char kPathNotUtf8[] = "path contains invalid UTF-8 characters";

struct DropPosition {
  double x = 0;
  double y = 0;
};

struct WindowsWindowDragDropPayload {
  std::vector<std::string> paths;
  // Physical pixels of the window, as the shell's drop event gives it.
  DropPosition position;
  bool alt_is_pressed = false;
};

constexpr auto wire_description(wire::For<DropPosition>) {
  using namespace wire;
  return record("DropPosition", field("x", &DropPosition::x), field("y", &DropPosition::y));
}

constexpr auto wire_description(wire::For<WindowsWindowDragDropPayload>) {
  using namespace wire;
  return record("WindowsWindowDragDropPayload",
                field("paths", &WindowsWindowDragDropPayload::paths),
                field("position", &WindowsWindowDragDropPayload::position),
                field("alt_is_pressed", &WindowsWindowDragDropPayload::alt_is_pressed));
}

// Main thread; never fails: a failed emission is reported and the drop is lost.
void emit_windows_window_drag_drop(platform::shell::App& app, std::string_view label,
                                   const platform::shell::WindowEvent& event);

}  // namespace tw::features::dragndrop
