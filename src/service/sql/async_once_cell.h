// A value filled once per run by an asynchronous initialisation that may fail and be tried again.
//
// Concurrent first callers take turns through a first-come, first-served async lock, so exactly
// one initialises while the others wait without blocking a thread; a caller that gets its turn
// after a success sees the value, after a failure it initialises itself. Once filled, `get` takes
// no lock. The value is never replaced.
//
//   if (const auto* v = cell.get()) co_return *v;
//   auto turn = co_await cell.lock();
//   if (const auto* v = cell.get()) co_return *v;
//   auto made = co_await make_value();
//   if (made) cell.set(*made);
#pragma once

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

namespace tw::service::sql {

// A mutex for coroutines: waiters queue in arrival order and are resumed on their own executor.
class AsyncMutex {
 public:
  class Guard {
   public:
    explicit Guard(AsyncMutex* mutex) : mutex_(mutex) {}
    Guard(Guard&& other) noexcept : mutex_(std::exchange(other.mutex_, nullptr)) {}
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (mutex_) mutex_->unlock();
    }

   private:
    AsyncMutex* mutex_;
  };

  boost::asio::awaitable<Guard> lock() {
    co_await acquire();
    co_return Guard(this);
  }

  // The lock when it is free at once; nothing (and no place in the queue) otherwise.
  std::optional<Guard> try_lock() {
    std::lock_guard lock(mutex_);
    if (locked_) return std::nullopt;
    locked_ = true;
    return std::optional<Guard>(std::in_place, this);
  }

 private:
  boost::asio::awaitable<void> acquire() {
    namespace asio = boost::asio;
    return asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
        [this](auto handler) {
          auto resume = [handler = std::move(handler)]() mutable {
            auto ex = asio::get_associated_executor(handler);
            asio::post(ex, std::move(handler));
          };
          std::lock_guard lock(mutex_);
          if (!locked_) {
            locked_ = true;
            resume();
          } else {
            waiters_.emplace_back(std::move(resume));
          }
        },
        asio::use_awaitable);
  }

  void unlock() {
    std::move_only_function<void()> next;
    {
      std::lock_guard lock(mutex_);
      if (waiters_.empty()) {
        locked_ = false;
        return;
      }
      next = std::move(waiters_.front());
      waiters_.pop_front();
    }
    next();  // the turn passes straight to the next waiter; the mutex stays locked
  }

  std::mutex mutex_;
  bool locked_ = false;
  std::deque<std::move_only_function<void()>> waiters_;
};

template <class T>
class AsyncOnceCell {
 public:
  const T* get() const { return ready_.load(std::memory_order_acquire) ? &*value_ : nullptr; }

  boost::asio::awaitable<AsyncMutex::Guard> lock() { return mutex_.lock(); }

  // Call only while holding the lock, and only once.
  void set(T value) {
    value_.emplace(std::move(value));
    ready_.store(true, std::memory_order_release);
  }

 private:
  AsyncMutex mutex_;
  std::optional<T> value_;
  std::atomic<bool> ready_{false};
};

}  // namespace tw::service::sql
