// The pop-over manager as other features see it: why the pop-over was last shown, the visibility
// update at the pointer (show, hide or toggle, with the reason a show records), the resize of a
// pop-over shown for processing to its new content, and the show after files arrived from a
// background source, and starting and stopping the manager's own showing and hiding. The manager
// does its window work in closures posted to the shell's main
// thread and reports its own failures there; none of these calls waits for the window.
//
// It is registered as application state (under this interface) before the media-file handler is
// built; the pop-over observer's task, the tray, the shortcut and the file sources keep a copy.
//
//   manager.windows_popover_update_visibility_at_cursor(PopoverVisibilityAction::Toggle,
//                                                       PopoverShowReason::User);
#pragma once

#include <cstdint>

#include <boost/asio/awaitable.hpp>

#include "utils/error.h"

namespace tw::features::popover {

// Why the pop-over was last shown; `Hidden` at first.
enum class PopoverVisibilityState : std::uint8_t {
  ShownForDrag = 0,
  ShownForProcessing = 1,
  ShownByUser = 2,
  Hidden = 3,
};

enum class PopoverVisibilityAction : std::uint8_t { Show = 0, Hide = 1, Toggle = 2 };

// The state a show gives a hidden pop-over: `Drag` → `ShownForDrag`, `User` → `ShownByUser`,
// `Processing` → `ShownForProcessing`.
enum class PopoverShowReason : std::uint8_t { Drag = 0, User = 1, Processing = 2 };

class Manager {
 public:
  virtual ~Manager() = default;
  // The visibility state; nothing changes.
  virtual Result<PopoverVisibilityState> popover_state_get_visibility_state() = 0;
  // Computes the size for the pop-over's content here, cancels a pending hide and posts the
  // update to the main thread.
  virtual void windows_popover_update_visibility_at_cursor(PopoverVisibilityAction action,
                                                           PopoverShowReason reason) = 0;
  // Only while `ShownForProcessing`: posts a resize to the content size.
  virtual void windows_popover_resize_for_content() = 0;
  // Shows the pop-over at its empty size for processing and starts, in the background, the task
  // that grows it to its content and checks that it is visible; returns at once, never fails.
  virtual void popover_show_after_files_added() = 0;
  // Starts the manager's own showing and hiding: drag detection of files dragged in other
  // programs and the listener on the pop-over's media-file state. An active manager stays as it
  // is. A failure undoes what the activation had started. Waits for the detection's threads
  // without blocking the caller's thread.
  virtual boost::asio::awaitable<Result<void>> windows_popover_manager_activate() = 0;
  // Stops what the activation started and cancels a pending auto-hide; a step that fails leaves
  // the later ones running and the steps that succeeded done.
  virtual boost::asio::awaitable<Result<void>> windows_popover_manager_deactivate() = 0;
};

}  // namespace tw::features::popover
