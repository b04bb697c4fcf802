// The pop-over manager the program registers: the pop-over window's visibility and why it was
// shown, and the window work, which runs in closures posted to the shell's main thread.
//
// Copies share every cell: the visibility state, the pending hide task, the lifecycle lock and
// the slots of the drag detection and the processing-state listener (which the activation fills).
// Each cell has a lock of its own, held only to copy a value in or out.
//
// While active (after `windows_popover_manager_activate`) the manager shows itself for drags of
// supported media files begun in other programs and hides itself again after the drag, and after
// its files' processing completed, once the user's auto-hide delay has passed (see activation.h).
//
// The screen (monitors, work areas, DPI, pointer) is the shell's `Screen`. The pop-over shows at
// the bottom-right corner of the work area of the monitor under the pointer, 16 physical pixels
// from its edges, above every window and without taking the focus; a resize keeps its top-left
// corner. Sizes in the configuration are logical pixels, turned into physical ones by the
// monitor's DPI / 96.
//
//   auto manager = std::make_shared<Manager>(app, settings, config.app_windows);
//   app.manage(manager);
//   app.manage<popover::Manager>(manager);
//   manager->popover_show_after_files_added();
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "features/dragndrop/probe_report.h"
#include "features/ext/engine/job_table.h"
#include "features/popover/manager.h"
#include "features/usersettings/storage.h"
#include "lib/runtime/abortable.h"
#include "platform/shell/app.h"
#include "service/sql/async_once_cell.h"
#include "utils/channel.h"
#include "utils/retry.h"
#include "zodovud/config/models.h"

namespace tw::features::popover::windows {

// Logical width and height.
using LogicalSize = zodovud::config::WindowSize;

// Where the pop-over goes and how big it is, in physical pixels.
struct PopoverPlacement {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t cx = 0;
  std::int32_t cy = 0;
  friend bool operator==(const PopoverPlacement&, const PopoverPlacement&) = default;
};

// The bottom-right corner of `work`, 16 pixels in. Each side is `size` × `scale` rounded (halves
// away from zero, at least 1, a not-a-number 1); a work area too small keeps the left and top
// margins and cuts the window to what is left.
PopoverPlacement popover_placement(LogicalSize size, double scale,
                                   platform::shell::PhysicalRect work);

// Styles, placement at the pointer's monitor and show, never taking the focus.
Result<void> windows_popover_show_window(platform::shell::Window window, LogicalSize size);
void windows_popover_hide_window(platform::shell::Window window);
// The size by the pointer's monitor's DPI (else the window's scale), the top-left corner kept.
Result<void> windows_popover_resize_window(platform::shell::Window window, LogicalSize size);

}  // namespace tw::features::popover::windows

namespace tw::features::popover::windows::manager {

inline constexpr char kUpdateVisibilityMainThreadErrorKey[] =
    "windows-popover-manager update-visibility-main-thread-error";
inline constexpr char kUpdatePopoverVisibilityErrorKey[] =
    "windows-popover-manager update-popover-visibility-error";
inline constexpr char kResizeMainThreadErrorKey[] =
    "windows-processing-popover-resize-main-thread-error";
inline constexpr char kResizeErrorKey[] = "windows-processing-popover-resize-error";
inline constexpr char kVerificationErrorKey[] =
    "windows-processing-popover-show-verification-error";
inline constexpr char kVerificationFailedKey[] =
    "windows-processing-popover-show-verification-failed";

// Drag detection of files dragged in other programs, as the activation drives it: the drag
// manager over the desktop in the program. Both calls block until the detection's threads have
// started or stopped, so they run on the blocking pool; once `deactivate` succeeded nothing sends
// into `drag_events` any more.
class DragDetection {
 public:
  virtual ~DragDetection() = default;
  virtual Result<void> activate(Sender<dragndrop::ProbeReport> drag_events) = 0;
  virtual Result<void> deactivate() = 0;
};

// The drag manager on `desktop`.
std::shared_ptr<DragDetection> windows_dragndrop_detection_new(
    std::shared_ptr<platform::dragdrop::Desktop> desktop);

// An active drag detection with the sending end of its drag-event channel: the channel closes,
// and the drag observer ends, once the detection has stopped and this handle is dropped.
struct DragDetectionHandle {
  Sender<dragndrop::ProbeReport> drag_events;
  std::shared_ptr<DragDetection> detection;
};

class Manager final : public popover::Manager {
 public:
  Manager(std::weak_ptr<platform::shell::App> app, usersettings::storage::Storage settings,
          zodovud::config::AppWindowsConfig windows)
      : app(std::move(app)), settings(std::move(settings)), windows(std::move(windows)) {}

  Result<PopoverVisibilityState> popover_state_get_visibility_state() override;
  void windows_popover_update_visibility_at_cursor(PopoverVisibilityAction action,
                                                   PopoverShowReason reason) override;
  void windows_popover_resize_for_content() override;
  // The show for processing, then the update task with attempt 0.
  void popover_show_after_files_added() override;
  boost::asio::awaitable<Result<void>> windows_popover_manager_activate() override;
  boost::asio::awaitable<Result<void>> windows_popover_manager_deactivate() override;

  // Replaces the pending hide task by one that hides the pop-over after `delay_ms` unless a
  // pop-over file (with `only_unfinished`, an unfinished one) is tracked by then; only while the
  // pop-over is shown for a drag or for processing.
  void windows_popover_schedule_hide(bool only_unfinished, std::uint64_t delay_ms);

  // Cancels the pending hide task and posts the visibility update; a failure to post is reported.
  void windows_popover_run_visibility_update(PopoverVisibilityAction action,
                                             PopoverShowReason reason, LogicalSize size);
  // `Show` for `Processing` at the empty size.
  void windows_popover_update_visibility_anchored();
  // `size_with_content` when it is configured and a pop-over file is tracked, else `size_empty`.
  LogicalSize windows_popover_content_size() const;
  // Starts the update task (content resize after 50 ms, verification 260 ms later) detached.
  void windows_popover_spawn_update_task(std::uint8_t attempt);
  // The visibility update itself; runs on the main thread.
  Result<void> windows_popover_apply_visibility(PopoverVisibilityAction action,
                                                PopoverShowReason reason, LogicalSize size) const;

  void popover_state_set_visibility_state(PopoverVisibilityState state) const;
  bool popover_is_shown_for_processing() const;
  // Takes the pending hide task out of its slot and aborts it.
  void popover_hide_task_lock() const;

  const std::string& popover_label() const { return windows.popover.label(); }

  std::weak_ptr<platform::shell::App> app;
  usersettings::storage::Storage settings;
  zodovud::config::AppWindowsConfig windows;
  // How the update and hide tasks wait; tests hand in a sleeper they drive.
  Sleeper sleep = asio_sleeper();
  // Makes the drag detection of each activation; unset: the drag manager on the application's
  // desktop.
  std::function<std::shared_ptr<DragDetection>()> new_drag_detection;

  // Held for a whole activation or deactivation, across their waits for the blocking pool.
  std::shared_ptr<service::sql::AsyncMutex> lifecycle_lock =
      std::make_shared<service::sql::AsyncMutex>();
  std::shared_ptr<ext::engine::Locked<std::optional<DragDetectionHandle>>> dragndrop_manager =
      std::make_shared<ext::engine::Locked<std::optional<DragDetectionHandle>>>();
  std::shared_ptr<ext::engine::Locked<PopoverVisibilityState>> visibility_state = [] {
    auto cell = std::make_shared<ext::engine::Locked<PopoverVisibilityState>>();
    cell->with([](auto& state) { state = PopoverVisibilityState::Hidden; });
    return cell;
  }();
  std::shared_ptr<ext::engine::Locked<std::optional<std::uint64_t>>> files_event_id =
      std::make_shared<ext::engine::Locked<std::optional<std::uint64_t>>>();
  std::shared_ptr<ext::engine::Locked<std::optional<runtime::AbortHandle>>> hide_task =
      std::make_shared<ext::engine::Locked<std::optional<runtime::AbortHandle>>>();
};

}  // namespace tw::features::popover::windows::manager
