#include "features/dragndrop/window_drag_drop.h"

namespace tw::features::dragndrop {

// The page's drop handling is not built yet: nothing listens for the event, so a drop is dropped
// here rather than sent to no one.
void emit_windows_window_drag_drop(platform::shell::App&, std::string_view,
                                   const platform::shell::WindowEvent&) {}

}  // namespace tw::features::dragndrop
