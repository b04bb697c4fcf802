// Whether an external drag with supported media files is going on, as every page hears it.
//
// The pop-over's drag observer and its deactivation decide when; this only sends the state.
//
//   TW_TRY(set_global_dragndrop_state(app, GlobalDragndropState::ACTIVE));
#pragma once

#include "platform/shell/shell.h"
#include "utils/error.h"

namespace tw::features::dragndrop {

inline constexpr char kGlobalDragndropStateEvent[] = "global-dragndrop-state";

// Written {"type":"ACTIVE"} or {"type":"INACTIVE"}.
enum class GlobalDragndropState { ACTIVE, INACTIVE };

// Sends the state to every page; a failed emission goes back to the caller, which reports it
// under its own key.
Result<void> set_global_dragndrop_state(platform::shell::App& app, GlobalDragndropState state);

}  // namespace tw::features::dragndrop
