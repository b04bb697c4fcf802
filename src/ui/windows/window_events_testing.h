// Test support: window-event seams that record what reaches them instead of acting.
//
//   RecordingWindowEventSeams seams;
//   builder.on_window_event(seams.hook());
//   ... seams.drag_drops() lists (label, kind) of every event handed to the drop seam
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "ui/windows/window_events.h"

namespace tw::ui::windows::testing {

class RecordingWindowEventSeams {
 public:
  using Drop = std::pair<std::string, platform::shell::WindowEventKind>;

  WindowEventSeams seams() const {
    auto state = state_;
    return {
        .drag_drop =
            [state](platform::shell::App&, std::string_view label,
                    const platform::shell::WindowEvent& event) {
              std::lock_guard lock(state->mutex);
              state->drops.emplace_back(std::string(label), event.kind);
            },
        .preview_close_cleanup = [state](std::shared_ptr<platform::shell::App>)
            -> boost::asio::awaitable<void> { return cleanup(state); },
    };
  }
  // The handler over these seams, for a builder.
  platform::shell::WindowEventHook hook() const {
    return [seams = seams()](platform::shell::App& app, platform::shell::Window& window,
                             const platform::shell::WindowEvent& event) {
      handle_window_event_with(seams, app, window, event);
    };
  }

  std::vector<Drop> drag_drops() const {
    std::lock_guard lock(state_->mutex);
    return state_->drops;
  }
  int cleanups() const { return state_->cleanups.load(); }

 private:
  struct State {
    mutable std::mutex mutex;
    std::vector<Drop> drops;
    std::atomic<int> cleanups{0};
  };
  static boost::asio::awaitable<void> cleanup(std::shared_ptr<State> state) {
    ++state->cleanups;
    co_return;
  }
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace tw::ui::windows::testing
