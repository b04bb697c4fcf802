// The pop-over windows manager as the media-file list, the automation API and the auto-show
// setting see it: the pop-over's visibility, a resize of a shown pop-over to its new content, the
// visibility update at the cursor, showing the pop-over after files were added, and switching its
// own showing and hiding on and off. The
// manager does its window work on the shell's main thread and reports its own failures there, so
// only the visibility read can fail its caller.
//
// It is registered as application state (under this interface) before the media-file handler is
// built; the pop-over observer's task keeps a copy.
//
//   auto visibility = manager.popover_state_get_visibility_state();
//   if (visibility && *visibility == PopoverVisibility::hidden)
//     manager.windows_popover_update_visibility_at_cursor(0, false, true);
#pragma once

#include <cstdint>

#include "utils/error.h"

namespace tw::features::popover {

enum class PopoverVisibility : std::uint8_t { hidden = 0, shown = 1 };

class Manager {
 public:
  virtual ~Manager() = default;
  // The visibility value, read under the manager's state lock; nothing changes.
  virtual Result<PopoverVisibility> popover_state_get_visibility_state() = 0;
  // Posts the pop-over's resize to the main thread when it is shown.
  virtual void windows_popover_resize_if_shown() = 0;
  // Runs the pop-over's visibility update with the cursor position (or the remembered anchor) on
  // the main thread; what the request code and the two flags mean is the manager's.
  virtual void windows_popover_update_visibility_at_cursor(std::uint8_t request, bool first,
                                                           bool second) = 0;
  // Starts, in the background, the manager's task that shows the pop-over after files were
  // added; returns at once and never fails.
  virtual void popover_show_after_files_added() = 0;
  // Starts the manager's own showing and hiding: drag detection of files dragged in other
  // programs and the listener on the pop-over's media-file state. An active manager stays as it
  // is. A failure undoes what the activation had started.
  virtual Result<void> windows_popover_manager_activate() = 0;
  // Stops what the activation started and cancels a pending auto-hide; a step that fails leaves
  // the later ones running and the steps that succeeded done.
  virtual Result<void> windows_popover_manager_deactivate() = 0;
};

}  // namespace tw::features::popover
