#include "features/popover/windows/manager.h"

#include <algorithm>
#include <limits>
#include <string>

#include "features/analytics/report.h"
#include "features/mf/handler.h"
#include "features/popover/windows/task.h"
#include "features/popover/windows/window_style.h"
#include "zodovud/config/windows.h"

namespace tw::features::popover::windows {
namespace shell = platform::shell;
using analytics::report_non_fatal_error;

namespace {

// The window system's calls fail with their key, ": " and the system's text.
Error os_call_error(std::string_view key, const Error& error) {
  return Error(std::string(key) + ": " + error.message());
}

std::int32_t to_pixels(double logical, double scale) {
  const auto [pixels, unused] = zodovud::config::physical_size({logical, 1}, scale);
  return static_cast<std::int32_t>(
      std::min<std::uint32_t>(pixels, std::numeric_limits<std::int32_t>::max()));
}

PopoverVisibilityState state_for(PopoverShowReason reason) {
  switch (reason) {
    case PopoverShowReason::Drag:
      return PopoverVisibilityState::ShownForDrag;
    case PopoverShowReason::User:
      return PopoverVisibilityState::ShownByUser;
    case PopoverShowReason::Processing:
      break;
  }
  return PopoverVisibilityState::ShownForProcessing;
}

}  // namespace

PopoverPlacement popover_placement(LogicalSize size, double scale, shell::PhysicalRect work) {
  constexpr std::int64_t kMargin = 16;
  const std::int64_t width = to_pixels(size.first, scale);
  const std::int64_t height = to_pixels(size.second, scale);
  const std::int64_t right = std::int64_t{work.right} - kMargin;
  const std::int64_t bottom = std::int64_t{work.bottom} - kMargin;
  const std::int64_t x = std::max(right - width, std::int64_t{work.left} + kMargin);
  const std::int64_t y = std::max(bottom - height, std::int64_t{work.top} + kMargin);
  return {static_cast<std::int32_t>(x), static_cast<std::int32_t>(y),
          static_cast<std::int32_t>(std::min(std::max<std::int64_t>(right - x, 1), width)),
          static_cast<std::int32_t>(std::min(std::max<std::int64_t>(bottom - y, 1), height))};
}

Result<void> windows_popover_show_window(shell::Window window, LogicalSize size) {
  auto app = window.app();
  if (!app) return fail("windows-popover-window-handle-error");
  const auto& screen = app->screen();
  const auto pointer = screen.cursor_position().value_or(shell::PhysicalPoint{0, 0});
  auto monitor = screen.monitor_from_point(pointer, shell::MonitorFallback::kNearest);
  if (!monitor) monitor = screen.monitor_from_point({0, 0}, shell::MonitorFallback::kPrimary);
  if (!monitor) return fail(os_call_error("windows-popover-monitor-from-point", monitor.error()));
  const auto work = screen.monitor_work_area(*monitor);
  if (!work) return fail(os_call_error("windows-popover-get-monitor-info", work.error()));
  double scale = 1.0;
  if (const auto dpi = screen.monitor_dpi(*monitor); dpi && *dpi != 0) scale = *dpi / 96.0;
  TW_TRY(context(popover_set_window_style(window), "windows-popover-show-styles"));
  const auto at = popover_placement(size, scale, *work);
  if (auto shown =
          window.show_without_focus({double(at.x), double(at.y)}, {double(at.cx), double(at.cy)});
      !shown)
    return fail(os_call_error("windows-popover-show-set-window-pos", shown.error()));
  return {};
}

void windows_popover_hide_window(shell::Window window) {
  // As the system's hide, whose answer says only whether the window was visible before.
  (void)window.hide();
}

Result<void> windows_popover_resize_window(shell::Window window, LogicalSize size) {
  const auto snapshot = window.snapshot();
  const double window_scale = snapshot.scale_factor > 0 ? snapshot.scale_factor : 1.0;
  double scale = window_scale;
  if (auto app = window.app()) {
    const auto& screen = app->screen();
    if (const auto pointer = screen.cursor_position()) {
      if (const auto monitor =
              screen.monitor_from_point(*pointer, shell::MonitorFallback::kNearest)) {
        if (const auto dpi = screen.monitor_dpi(*monitor); dpi && *dpi != 0) scale = *dpi / 96.0;
      }
    }
  }
  const double width = to_pixels(size.first, scale);
  const double height = to_pixels(size.second, scale);
  // The shell keeps inner sizes in the window's logical pixels.
  if (auto resized = window.set_size({width / window_scale, height / window_scale}); !resized)
    return fail(os_call_error("windows-popover-resize-set-window-pos", resized.error()));
  return {};
}

namespace manager {

Result<PopoverVisibilityState> Manager::popover_state_get_visibility_state() {
  return visibility_state->with([](auto& state) { return state; });
}

void Manager::popover_state_set_visibility_state(PopoverVisibilityState state) const {
  visibility_state->with([state](auto& cell) { cell = state; });
}

bool Manager::popover_is_shown_for_processing() const {
  return visibility_state->with(
      [](auto& state) { return state == PopoverVisibilityState::ShownForProcessing; });
}

void Manager::popover_hide_task_lock() const {
  auto pending = hide_task->with([](auto& slot) { return std::exchange(slot, std::nullopt); });
  if (pending) pending->abort();
}

LogicalSize Manager::windows_popover_content_size() const {
  const auto& popover = windows.popover;
  bool has_files = false;
  if (auto shell_app = app.lock()) {
    if (auto handler = shell_app->try_state<mf::Handler>())
      has_files = mf::media_files_handler_has_popover_files(*handler, false);
  }
  return zodovud::config::popover_target_size(popover, has_files);
}

void Manager::windows_popover_run_visibility_update(PopoverVisibilityAction action,
                                                    PopoverShowReason reason, LogicalSize size) {
  popover_hide_task_lock();
  auto shell_app = app.lock();
  if (!shell_app) return;
  auto posted = shell_app->try_run_on_main_thread([manager = *this, action, reason, size] {
    if (auto applied = manager.windows_popover_apply_visibility(action, reason, size); !applied)
      report_non_fatal_error(kUpdatePopoverVisibilityErrorKey, applied.error());
  });
  if (!posted) report_non_fatal_error(kUpdateVisibilityMainThreadErrorKey, posted.error());
}

void Manager::windows_popover_update_visibility_at_cursor(PopoverVisibilityAction action,
                                                          PopoverShowReason reason) {
  windows_popover_run_visibility_update(action, reason, windows_popover_content_size());
}

void Manager::windows_popover_update_visibility_anchored() {
  const auto& popover = std::get<zodovud::config::WindowConfigPopover>(windows.popover.base());
  windows_popover_run_visibility_update(PopoverVisibilityAction::Show,
                                        PopoverShowReason::Processing, popover.size_empty);
}

void Manager::popover_show_after_files_added() {
  windows_popover_update_visibility_anchored();
  windows_popover_spawn_update_task(0);
}

void Manager::windows_popover_resize_for_content() {
  if (!popover_is_shown_for_processing()) return;
  auto shell_app = app.lock();
  if (!shell_app) return;
  const auto size = windows_popover_content_size();
  auto posted = shell_app->try_run_on_main_thread([manager = *this, size] {
    auto resized = [&]() -> Result<void> {
      auto shell_app = manager.app.lock();
      auto window = shell_app ? shell_app->get_window(manager.popover_label()) : std::nullopt;
      if (!window) return fail("windows-processing-popover-resize-get-window");
      auto handle = TW_TRY(popover_window_handle(*window));
      return context(windows_popover_resize_window(handle, size),
                     "windows-processing-popover-resize");
    }();
    if (!resized) report_non_fatal_error(kResizeErrorKey, resized.error());
  });
  if (!posted) report_non_fatal_error(kResizeMainThreadErrorKey, posted.error());
}

Result<void> Manager::windows_popover_apply_visibility(PopoverVisibilityAction action,
                                                       PopoverShowReason reason,
                                                       LogicalSize size) const {
  auto shell_app = app.lock();
  auto window = shell_app ? shell_app->get_window(popover_label()) : std::nullopt;
  if (!window) return fail("windows-toggle-popover-get-window");
  auto handle = TW_TRY(popover_window_handle(*window));
  const bool visible = handle.snapshot().visible;
  const auto show = [&]() -> Result<void> {
    TW_TRY(windows_popover_show_window(handle, size));
    if (!visible) popover_state_set_visibility_state(state_for(reason));
    return {};
  };
  const auto hide = [&] {
    windows_popover_hide_window(handle);
    popover_state_set_visibility_state(PopoverVisibilityState::Hidden);
  };
  switch (action) {
    case PopoverVisibilityAction::Show:
      return show();
    case PopoverVisibilityAction::Hide:
      if (!visible) return windows_popover_resize_window(handle, size);
      hide();
      return {};
    case PopoverVisibilityAction::Toggle:
      if (!visible) return show();
      hide();
      return {};
  }
  return {};
}

void Manager::windows_popover_spawn_update_task(std::uint8_t attempt) {
  runtime::spawn_reported(platform::shell::async_runtime().executor(),
                          windows_popover_update_task(*this, attempt),
                          "windows-popover-update-task");
}

}  // namespace manager
}  // namespace tw::features::popover::windows
