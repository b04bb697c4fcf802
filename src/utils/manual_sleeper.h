// A `Sleeper` (utils/retry.h) for tests: its waits end when the test moves the time on, never by
// the wall clock. Each wait is registered with its end time; `advance` moves the time and ends,
// in order of their ends, every wait that is due. A wait of zero or less ends at once. A wait
// whose task is cancelled ends with it and leaves the list.
//
//   auto clock = std::make_shared<ManualSleeper>();
//   manager.sleep = clock->sleeper();
//   wait_until([&] { return clock->waiting() == 1; });
//   clock->advance(50ms);
#pragma once

#include "utils/channel.h"
#include "utils/retry.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace tw {

class ManualSleeper {
 public:
  Sleeper sleeper() {
    return [state = state_](RetryDuration delay) { return wait(state, delay); };
  }

  // Moves the time on by `by` and ends the waits that are due.
  void advance(RetryDuration by) {
    std::vector<Wait> due;
    {
      std::lock_guard lock(state_->mutex);
      state_->now += by;
      auto it = std::stable_partition(state_->waits.begin(), state_->waits.end(),
                                      [&](const Wait& w) { return w.until > state_->now; });
      due.assign(std::make_move_iterator(it), std::make_move_iterator(state_->waits.end()));
      state_->waits.erase(it, state_->waits.end());
    }
    std::stable_sort(due.begin(), due.end(),
                     [](const Wait& a, const Wait& b) { return a.until < b.until; });
    for (auto& wait : due)
      wait.wake.try_send(1);
  }

  // Waits registered and not ended, those of cancelled tasks left out.
  std::size_t waiting() const {
    std::lock_guard lock(state_->mutex);
    return static_cast<std::size_t>(
        std::ranges::count_if(state_->waits, [](const Wait& w) { return !w.wake.is_closed(); }));
  }
  RetryDuration now() const {
    std::lock_guard lock(state_->mutex);
    return state_->now;
  }

 private:
  struct Wait {
    RetryDuration until;
    Sender<std::uint8_t> wake;
  };
  struct State {
    std::mutex mutex;
    RetryDuration now{};
    std::vector<Wait> waits;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();

  // A coroutine of its own: the sleeper's lambda may be gone while the wait is suspended.
  static boost::asio::awaitable<void> wait(std::shared_ptr<State> state, RetryDuration delay) {
    if (delay <= RetryDuration::zero()) co_return;
    auto [tx, rx] = make_channel<std::uint8_t>(1);
    {
      std::lock_guard lock(state->mutex);
      state->waits.push_back({state->now + delay, std::move(tx)});
    }
    co_await rx.async_receive();
  }
};

}  // namespace tw
