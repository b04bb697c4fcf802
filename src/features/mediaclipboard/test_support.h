// Test support for the clipboard monitor: a headless clipboard that refuses a held open at once
// (its own retries would wait), the window-message system over it, another program on it, the
// recording hand-over and a sleeper that does not wait. `record` gives the monitor record over
// them.
//
//   MonitorParts parts;
//   handler.auto_compression = parts.record(app);
//   parts.sleeper.on_sleep([&](auto d) { if (d == kExtractPause) parts.other.release(); });
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "features/mediaclipboard/handler.h"
#include "features/mf/recording_hand_over.h"
#include "platform/clipboard/clipboard.h"
#include "platform/msgloop/msgloop.h"
#include "support/wait_until.h"

namespace tw::features::mediaclipboard::testing {

// Never waits: keeps every duration asked for, calling `on_sleep`'s hook with it first.
class RecordingSleeper {
 public:
  using Hook = std::function<void(std::chrono::milliseconds)>;

  Sleeper sleeper() {
    return [state = state_](RetryDuration d) { return sleep(state, d); };
  }
  void on_sleep(Hook hook) {
    std::lock_guard lock(state_->mutex);
    state_->hook = std::move(hook);
  }
  std::vector<std::chrono::milliseconds> sleeps() const {
    std::lock_guard lock(state_->mutex);
    return state_->sleeps;
  }

 private:
  struct State {
    std::mutex mutex;
    std::vector<std::chrono::milliseconds> sleeps;
    Hook hook;
  };
  static boost::asio::awaitable<void> sleep(std::shared_ptr<State> state, RetryDuration d) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d);
    Hook hook;
    {
      std::lock_guard lock(state->mutex);
      state->sleeps.push_back(ms);
      hook = state->hook;
    }
    if (hook) hook(ms);
    co_return;
  }
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

struct MonitorParts {
  std::shared_ptr<platform::clipboard::HeadlessClipboard> clipboard =
      std::make_shared<platform::clipboard::HeadlessClipboard>(
          platform::clipboard::RetryPolicy{.tries = 1, .interval = std::chrono::milliseconds(0)});
  std::shared_ptr<platform::msgloop::MessageSystem> messages =
      std::make_shared<platform::msgloop::MessageSystem>(clipboard);
  platform::clipboard::OtherProgram other{clipboard};
  std::shared_ptr<mf::testing::RecordingHandOver> hand_over =
      std::make_shared<mf::testing::RecordingHandOver>();
  RecordingSleeper sleeper;

  ClipboardAutoCompression record(std::weak_ptr<platform::shell::App> app) {
    return {.app = std::move(app),
            .messages = messages,
            .clipboard = clipboard,
            .hand_over = hand_over,
            .sleep = sleeper.sleeper()};
  }
};

struct ListenerSeen {
  platform::msgloop::WindowId window = 0;
  std::uint32_t thread_id = 0;
};
inline std::optional<ListenerSeen> listener_of(const ClipboardAutoCompression& monitor) {
  std::lock_guard lock(monitor.runtime_state->mutex);
  const auto& listener = monitor.runtime_state->state.listener;
  if (!listener) return std::nullopt;
  return ListenerSeen{listener->window, listener->thread_id};
}

// Ends the monitor's thread behind the stop's back (its window goes with it), and returns once
// its queue is gone, so that both of the stop's posts fail; false when it does not end.
inline bool end_monitor_thread(platform::msgloop::MessageSystem& messages, std::uint32_t thread) {
  if (!messages.post_thread_message(thread, platform::msgloop::kQuit)) return false;
  return tw::testing::wait_until(
      [&] { return !messages.post_thread_message(thread, 0x0400 /* no one reads it */); });
}

}  // namespace tw::features::mediaclipboard::testing
