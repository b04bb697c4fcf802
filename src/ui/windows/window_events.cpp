/*
 * Sorts a window event by what it means for the program. An event is first offered to analytics,
 * whichever window it came from; its label is then matched against the configured windows, and the
 * main window, the pop-over and the media preview each get their own handling. For the main window
 * the status and close handling run before the drop seam sees the event.
 */
#include "ui/windows/window_events.h"

#include <cmath>
#include <optional>

#include "features/analytics/media_events.h"
#include "features/analytics/report.h"
#include "features/dockicon/runtime_state.h"
#include "features/dragndrop/window_drag_drop.h"
#include "features/filepreview/preview_cleanup.h"
#include "ui/windows/main_window.h"
#include "zodovud/config/models.h"
#include "zodovud/config/windows.h"

namespace tw::ui::windows {
namespace shell = platform::shell;
namespace analytics = features::analytics;

namespace {

std::optional<analytics::WindowEventType> analytics_type(const shell::WindowEvent& event) {
  switch (event.kind) {
    case shell::WindowEventKind::kDestroyed:
      return analytics::WindowEventType::destroyed;
    case shell::WindowEventKind::kFocused:
      return event.focused ? analytics::WindowEventType::focus_gained
                           : analytics::WindowEventType::focus_lost;
    default:
      return std::nullopt;
  }
}

// Rounds to the nearest whole pixel, halves upwards: 1349.5 gives 1350. Zero and negative sizes
// give 0, since converting a negative number to unsigned would wrap to a huge one.
std::uint32_t pixels(double physical) {
  return physical <= 0 ? 0 : static_cast<std::uint32_t>(std::lround(physical));
}

void main_window_event(shell::App& app, shell::Window& window, const shell::WindowEvent& event) {
  switch (event.kind) {
    case shell::WindowEventKind::kResized: {
      // A resize carries a logical size: 900 by 600 at scale 1.5 is stored as 1350 by 900.
      const auto [width, height] = zodovud::config::physical_size(
          {event.size.width, event.size.height}, window.snapshot().scale_factor);
      main_window_status_set_shown_size(app, width, height);
      break;
    }
    case shell::WindowEventKind::kScaleFactorChanged:
      // This size is physical already; scaling it again would count the factor twice.
      main_window_status_set_shown_size(app, pixels(event.size.width), pixels(event.size.height));
      break;
    case shell::WindowEventKind::kDestroyed:
      main_window_status_set_hidden(app);
      break;
    case shell::WindowEventKind::kCloseRequested:
      // In the tray the window is only put away; otherwise it goes and is built anew when next
      // shown.
      if (!features::dockicon::taskbar_button_hidden(app)) break;
      // Prevented before the hide is tried, so that a failed hide leaves the window open instead
      // of letting it be destroyed.
      event.prevent_close();
      if (auto hidden = window.hide(); hidden) {
        // No case of this switch answers a hide, so the status is set directly.
        main_window_status_set_hidden(app);
      } else {
        analytics::report_non_fatal_error(
            kHideOnCloseErrorKey,
            std::move(hidden).error().context("windows-main-window-hide-on-close"));
      }
      break;
    default:
      break;
  }
}

}  // namespace

WindowEventSeams default_window_event_seams() {
  return {
      .drag_drop = &features::dragndrop::emit_windows_window_drag_drop,
      .preview_close_cleanup = &features::filepreview::file_preview_cleanup_on_close,
  };
}

void handle_window_event(shell::App& app, shell::Window& window, const shell::WindowEvent& event) {
  // Built on the first event and kept for the later ones.
  static const WindowEventSeams seams = default_window_event_seams();
  handle_window_event_with(seams, app, window, event);
}

void handle_window_event_with(const WindowEventSeams& seams, shell::App& app, shell::Window& window,
                              const shell::WindowEvent& event) {
  const std::string label = window.label();
  if (const auto type = analytics_type(event)) {
    analytics::analytics_track_event_in_background(
        app.shared_from_this(), analytics::WindowEvent{.label = label, .event_type = *type});
  }
  // Windows exist only after the setup hook registered the configuration; a window made before
  // (by a test, say) has no role of the configuration's.
  const auto config = app.try_state<const zodovud::config::TarnwhistleConfig>();
  if (!config) return;
  const auto& windows = config->app_windows;
  if (label == windows.main.label()) {
    main_window_event(app, window, event);
    if (seams.drag_drop) seams.drag_drop(app, label, event);
  } else if (label == windows.popover.label()) {
    if (seams.drag_drop) seams.drag_drop(app, label, event);
  } else if (label == windows.media_preview.label() &&
             event.kind == shell::WindowEventKind::kCloseRequested) {
    // Spawned, not awaited: the close goes on meanwhile, and the shared pointer lets the clean-up
    // hold the app beyond this call.
    if (seams.preview_close_cleanup) app.spawn(seams.preview_close_cleanup(app.shared_from_this()));
  }
}

}  // namespace tw::ui::windows
