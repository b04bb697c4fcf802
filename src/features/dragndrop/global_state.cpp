#include "features/dragndrop/global_state.h"

namespace tw::features::dragndrop {

Result<void> set_global_dragndrop_state(platform::shell::App& app, GlobalDragndropState state) {
  const char* type = state == GlobalDragndropState::ACTIVE ? "ACTIVE" : "INACTIVE";
  return app.emit(kGlobalDragndropStateEvent, platform::shell::Json{{"type", type}});
}

}  // namespace tw::features::dragndrop
