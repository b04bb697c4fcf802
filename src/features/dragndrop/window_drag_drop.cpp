#include "features/dragndrop/window_drag_drop.h"

#include <fmt/format.h>

#include "features/analytics/report.h"
#include "features/dragndrop/probe_report.h"
#include "utils/utf8.h"

namespace tw::features::dragndrop {
namespace shell = platform::shell;

namespace {

Result<void> emit_drop(shell::App& app, const shell::WindowEvent& event) {
  for (const auto& path : event.paths)
    if (!is_valid_utf8(path)) return fail(kPathNotUtf8);
  // Without a desktop there is no keyboard, so no Alt key held.
  const auto desktop = app.try_state<platform::dragdrop::Desktop>();
  const WindowsWindowDragDropPayload payload{
      .paths = event.paths,
      .position = {.x = event.drag_position.x, .y = event.drag_position.y},
      .alt_is_pressed = desktop && alt_key_pressed(*desktop)};
  return app.emit(kWindowDragDropEvent, shell::Json::parse(wire::write_json(payload)));
}

}  // namespace

void emit_windows_window_drag_drop(shell::App& app, std::string_view,
                                   const shell::WindowEvent& event) {
  if (event.kind != shell::WindowEventKind::kDragDrop || event.drag != shell::DragDropKind::kDrop)
    return;
  if (auto sent = emit_drop(app, event); !sent) {
    analytics::report_non_fatal_error(
        kWindowDragDropEmitErrorKey,
        Error(fmt::format("{} {}", kWindowDragDropEmitErrorKey, sent.error().full_text())));
  }
}

}  // namespace tw::features::dragndrop
