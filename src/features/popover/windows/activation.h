// When the pop-over shows and hides by itself, while its manager is active.
//
// The activation starts the drag detection with the sending end of a drag-event channel and
// registers the listener on the pop-over files' combined state; the drag observer task reads the
// channel until it closes. A drag entering with supported media files (only while Alt is held
// when the user asked for that) shows the pop-over for the drag and marks the global drag state
// active; the drag's end marks it inactive and schedules a hide. A combined state `completed`
// schedules a hide too, with auto-hide on. The hide waits the user's time-out (300 ms after a
// drag that left no pop-over file, or with auto-hide off) and hides the pop-over unless a file
// still needs it. The four settings are read afresh for every event.
//
//   co_await manager.windows_popover_manager_activate();    // idempotent
//   co_await manager.windows_popover_manager_deactivate();  // the pop-over stays as it is
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "features/dragndrop/global_state.h"
#include "features/popover/windows/manager.h"
#include "platform/shell/shell.h"
#include "utils/channel.h"
#include "utils/error.h"

namespace tw::features::popover::windows::manager {

inline constexpr char kDragFilterErrorKey[] =
    "windows-popover-observer-drag-supported-files-filter-error";
inline constexpr char kDragActiveEmitErrorKey[] = "windows-popover-observer-drag-active-emit-error";
inline constexpr char kDragInactiveEmitErrorKey[] =
    "windows-popover-observer-drag-inactive-emit-error";
inline constexpr std::size_t kDragEventCapacity = 32;
// The hide after a drag that the pop-over's files do not hold up.
inline constexpr std::uint64_t kQuickHideDelayMs = 300;

enum class TimeoutVisibilityEvent : std::uint8_t { DragStarted, DragEnded, ProcessingCompleted };

// `key`, ": " and each error's rendering (its message, a blank line, "Caused by:" and the causes)
// separated by "; "; none for an empty list.
std::optional<Error> windows_popover_join_errors(std::string_view key,
                                                 const std::vector<Error>& errors);

// Sets the global drag state; "windows-popover-observer-drag-global-state-emit" over a failure.
Result<void> popover_emit_global_drag_state(platform::shell::App& app,
                                            dragndrop::GlobalDragndropState state);

// Runs until every sender of `drag_events` is gone. `manager` needs no drag slot.
boost::asio::awaitable<void> windows_popover_observe_drag(
    Manager manager, Receiver<dragndrop::ProbeReport> drag_events);

// The listener of the combined state of the pop-over's files; a payload that reads as no status
// is ignored.
void windows_popover_files_event_listener(const Manager& manager,
                                          const platform::shell::Json& payload);

void windows_popover_spawn_timeout_visibility(const Manager& manager, TimeoutVisibilityEvent event);
boost::asio::awaitable<void> windows_popover_timeout_visibility(Manager manager,
                                                                TimeoutVisibilityEvent event);

boost::asio::awaitable<void> windows_popover_hide_task(Manager manager, bool only_unfinished,
                                                       std::uint64_t delay_ms);

}  // namespace tw::features::popover::windows::manager
