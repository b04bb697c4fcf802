// The state behind a `Window` handle, shared by the window's operations and the App that
// creates, delivers to and destroys it.
#pragma once

#include "platform/shell/window.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace tw::platform::shell {

struct WindowImpl {
  std::weak_ptr<App> app;
  mutable std::mutex mutex;
  WindowSnapshot state;
  std::map<std::uint64_t, std::function<void(const WindowEvent&)>> listeners;
  std::uint64_t next_listener = 1;
  OverlayProcedure overlay_procedure = nullptr;
  HitTestProcedure hit_test = nullptr;
};

}  // namespace tw::platform::shell
