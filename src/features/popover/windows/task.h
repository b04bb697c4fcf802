// The update task of a pop-over shown for processing: 50 ms after the show it resizes the
// pop-over to its content, 260 ms later it asks the main thread whether the window is visible.
// A pop-over found hidden is shown once more with a new task (attempt 1); found hidden again, its
// state becomes `Hidden` and the finding is reported with the snapshot as details. The task ends
// early when the state has left `ShownForProcessing` by then.
//
//   runtime::spawn_reported(executor, windows_popover_update_task(manager, 0), key);
#pragma once

#include <cstdint>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "features/popover/windows/manager.h"

namespace tw::features::popover::windows::manager {

// What the main thread finds of the pop-over window for the verification.
struct VisibilitySnapshot {
  std::optional<bool> panel_visible;
  bool window_visible = false;
  double window_alpha = 0.0;
  bool hides_on_deactivate = true;
  std::optional<bool> app_active;
  bool effectively_visible = false;
  friend bool operator==(const VisibilitySnapshot&, const VisibilitySnapshot&) = default;
};

// The members in this order, the absent ones as null.
nlohmann::ordered_json visibility_snapshot_json(const VisibilitySnapshot& snapshot);

// Posts the look at the window and waits for its answer without blocking a thread. Fails with
// "windows-popover-visibility-snapshot-get-window" without the window,
// "windows-processing-popover-visibility-snapshot-main-thread" when the post fails and
// "windows-processing-popover-visibility-snapshot-recv" when no answer comes.
boost::asio::awaitable<Result<VisibilitySnapshot>> windows_popover_visibility_snapshot(
    Manager manager);

boost::asio::awaitable<void> windows_popover_update_task(Manager manager, std::uint8_t attempt);

}  // namespace tw::features::popover::windows::manager
