// A signal that wakes every coroutine waiting on it at once, for "the refresh has ended".
//
// A waiter first notes how many notifications have been made, then checks whatever state it
// waits for, then awaits `wait_past` with that count: a notification made after the count was
// taken completes the wait at once, so none is missed between the check and the wait. Nothing is
// stored for later waiters beyond the count.
//
//   auto seen = signal.notifications();
//   if (store.refresh_status().running) co_await signal.wait_past(seen);
//   ...
//   signal.notify_waiters();   // the refresh task, when it ends
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tw::features::remote_config_manifest {

class RefreshFinishedSignal {
 public:
  std::uint64_t notifications() const {
    std::lock_guard lock(mutex_);
    return notifications_;
  }

  // Completes once more than `seen` notifications have been made; each waiter resumes on its own
  // executor.
  boost::asio::awaitable<void> wait_past(std::uint64_t seen) {
    return boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void()>(
        [this, seen](auto handler) {
          std::unique_lock lock(mutex_);
          if (notifications_ > seen) {
            lock.unlock();
            resume(std::move(handler));
            return;
          }
          waiters_.emplace_back([h = std::move(handler)]() mutable { resume(std::move(h)); });
        },
        boost::asio::use_awaitable);
  }

  void notify_waiters() {
    std::vector<std::move_only_function<void()>> woken;
    {
      std::lock_guard lock(mutex_);
      ++notifications_;
      woken.swap(waiters_);
    }
    for (auto& w : woken)
      w();
  }

 private:
  template <class Handler>
  static void resume(Handler handler) {
    auto executor = boost::asio::get_associated_executor(handler);
    boost::asio::post(executor, std::move(handler));
  }

  mutable std::mutex mutex_;
  std::uint64_t notifications_ = 0;
  std::vector<std::move_only_function<void()>> waiters_;
};

}  // namespace tw::features::remote_config_manifest
