// A channel with counted ends, for plain threads and Asio coroutines alike.
//
// `make_channel<T>(capacity)` gives one Sender (copyable; every copy counts) and one Receiver
// (move-only). A send fails once the receiver is gone; the receiver sees "closed" once every
// sender is gone and the queue is drained. A bounded channel makes senders wait (or fail with
// Full on try_send) while it holds `capacity` values; `make_unbounded_channel<T>()` never does.
// try_receive tells a value, Empty and Closed apart.
//
//   auto [tx, rx] = tw::make_channel<int>(1);
//   std::thread t([tx = std::move(tx)]() mutable { tx.send(5); });
//   std::optional<int> v = rx.receive();        // 5; std::nullopt once closed
//   // in a coroutine: std::optional<int> v = co_await rx.async_receive();
#pragma once

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace tw {

enum class SendStatus { kOk, kFull, kClosed };
enum class ReceiveStatus { kValue, kEmpty, kClosed };

template <class T>
struct TryReceive {
  ReceiveStatus status;
  std::optional<T> value;
};

namespace channel_internal {

// A registered waiter: calling it wakes the waiting coroutine and returns true, or returns false
// when that coroutine was already resumed (woken or cancelled) and the wake-up must go to another.
using Waiter = std::move_only_function<bool()>;

template <class T>
struct State {
  explicit State(std::optional<std::size_t> cap) : capacity(cap) {}

  bool full() const { return capacity && queue.size() >= *capacity; }

  // Called with the lock held; the wake-ups are posted, so no handler runs under the lock.
  static void wake_all(std::deque<Waiter>& waiters) {
    while (!waiters.empty()) {
      auto w = std::move(waiters.front());
      waiters.pop_front();
      w();
    }
  }
  static void wake_one(std::deque<Waiter>& waiters) {
    while (!waiters.empty()) {
      auto w = std::move(waiters.front());
      waiters.pop_front();
      if (w()) return;
    }
  }

  std::mutex mutex;
  std::condition_variable receiver_cv;
  std::condition_variable sender_cv;
  std::deque<Waiter> receiver_waiters;
  std::deque<Waiter> sender_waiters;
  std::deque<T> queue;
  std::optional<std::size_t> capacity;
  std::size_t senders = 1;
  bool receiver_alive = true;
};

// One suspended coroutine: resumed exactly once, by a wake-up or by cancellation.
template <class Handler>
struct PendingWait {
  explicit PendingWait(Handler h) : handler(std::move(h)) {}
  std::mutex mutex;
  std::optional<Handler> handler;
};

// Suspends the calling coroutine until `register_waiter` is handed a wake-up and that wake-up is
// called. The coroutine is resumed on its own executor. Per-operation cancellation (for example
// from `||` of the awaitable operators) resumes it with operation_aborted, which the awaitable
// turns into an exception; the channel state is untouched by a cancelled wait.
template <class Register>
boost::asio::awaitable<void> wait(Register register_waiter) {
  co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable),
                                       void(boost::system::error_code)>(
      [&register_waiter](auto handler) {
        using Handler = decltype(handler);
        auto executor = boost::asio::get_associated_executor(handler);
        auto slot = boost::asio::get_associated_cancellation_slot(handler);
        auto op = std::make_shared<PendingWait<Handler>>(std::move(handler));
        auto complete = [op, executor, slot](boost::system::error_code ec) mutable -> bool {
          std::optional<Handler> h;
          {
            std::lock_guard lock(op->mutex);
            if (!op->handler) return false;
            h.emplace(std::move(*op->handler));
            op->handler.reset();
          }
          boost::asio::post(executor, [h = std::move(*h), ec, slot]() mutable {
            if (slot.is_connected()) slot.clear();
            std::move(h)(ec);
          });
          return true;
        };
        if (slot.is_connected()) {
          slot.assign([complete](boost::asio::cancellation_type) mutable {
            complete(boost::asio::error::operation_aborted);
          });
        }
        register_waiter([complete]() mutable { return complete({}); });
      },
      boost::asio::use_awaitable);
}

}  // namespace channel_internal

template <class T>
class Receiver;

template <class T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<channel_internal::State<T>> state) : state_(std::move(state)) {}
  Sender(const Sender& other) : state_(other.state_) {
    if (state_) {
      std::lock_guard lock(state_->mutex);
      ++state_->senders;
    }
  }
  Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
  Sender& operator=(Sender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~Sender() { release(); }

  explicit operator bool() const { return state_ != nullptr; }

  // Queues `value` unless the channel is full or the receiver is gone.
  SendStatus try_send(T value) {
    if (!state_) return SendStatus::kClosed;
    std::lock_guard lock(state_->mutex);
    if (!state_->receiver_alive) return SendStatus::kClosed;
    if (state_->full()) return SendStatus::kFull;
    push_locked(std::move(value));
    return SendStatus::kOk;
  }

  // Queues `value`, blocking the calling thread while the channel is full. False once the
  // receiver is gone (the value is dropped).
  bool send(T value) {
    if (!state_) return false;
    std::unique_lock lock(state_->mutex);
    state_->sender_cv.wait(lock, [&] { return !state_->receiver_alive || !state_->full(); });
    if (!state_->receiver_alive) return false;
    push_locked(std::move(value));
    return true;
  }

  // The same for coroutines: suspends, without blocking a thread, while the channel is full.
  boost::asio::awaitable<bool> async_send(T value) {
    if (!state_) co_return false;
    for (;;) {
      {
        std::unique_lock lock(state_->mutex);
        if (!state_->receiver_alive) co_return false;
        if (!state_->full()) {
          push_locked(std::move(value));
          co_return true;
        }
      }
      auto state = state_;
      co_await channel_internal::wait([&](auto wake) {
        std::lock_guard lock(state->mutex);
        if (!state->receiver_alive || !state->full()) {
          wake();
        } else {
          state->sender_waiters.push_back(std::move(wake));
        }
      });
    }
  }

  // True once the receiver is gone.
  bool is_closed() const {
    if (!state_) return true;
    std::lock_guard lock(state_->mutex);
    return !state_->receiver_alive;
  }

 private:
  void push_locked(T value) {
    state_->queue.push_back(std::move(value));
    state_->receiver_cv.notify_one();
    channel_internal::State<T>::wake_one(state_->receiver_waiters);
  }

  void release() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    if (--state_->senders == 0) {
      state_->receiver_cv.notify_all();
      channel_internal::State<T>::wake_all(state_->receiver_waiters);
    }
    state_.reset();
  }

  std::shared_ptr<channel_internal::State<T>> state_;
};

template <class T>
class Receiver {
 public:
  Receiver() = default;
  explicit Receiver(std::shared_ptr<channel_internal::State<T>> state) : state_(std::move(state)) {}
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  Receiver(Receiver&& other) noexcept : state_(std::move(other.state_)) {}
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~Receiver() { close(); }

  explicit operator bool() const { return state_ != nullptr; }

  TryReceive<T> try_receive() {
    if (!state_) return {ReceiveStatus::kClosed, std::nullopt};
    std::lock_guard lock(state_->mutex);
    return take_locked();
  }

  // Blocks until a value arrives; nullopt once every sender is gone and the queue is empty.
  std::optional<T> receive() {
    if (!state_) return std::nullopt;
    std::unique_lock lock(state_->mutex);
    state_->receiver_cv.wait(lock, [&] { return !state_->queue.empty() || state_->senders == 0; });
    return take_locked().value;
  }

  // As receive, giving up at `deadline` with kEmpty.
  template <class Clock, class Duration>
  TryReceive<T> receive_until(std::chrono::time_point<Clock, Duration> deadline) {
    if (!state_) return {ReceiveStatus::kClosed, std::nullopt};
    std::unique_lock lock(state_->mutex);
    state_->receiver_cv.wait_until(lock, deadline,
                                   [&] { return !state_->queue.empty() || state_->senders == 0; });
    return take_locked();
  }
  template <class Rep, class Period>
  TryReceive<T> receive_for(std::chrono::duration<Rep, Period> timeout) {
    return receive_until(std::chrono::steady_clock::now() + timeout);
  }

  // The coroutine form of receive.
  boost::asio::awaitable<std::optional<T>> async_receive() {
    if (!state_) co_return std::nullopt;
    for (;;) {
      {
        std::lock_guard lock(state_->mutex);
        auto r = take_locked();
        if (r.status != ReceiveStatus::kEmpty) co_return std::move(r.value);
      }
      auto state = state_;
      co_await channel_internal::wait([&](auto wake) {
        std::lock_guard lock(state->mutex);
        if (!state->queue.empty() || state->senders == 0) {
          wake();
        } else {
          state->receiver_waiters.push_back(std::move(wake));
        }
      });
    }
  }

  // Ends the channel from the receiving side: later sends fail, queued values are dropped.
  void close() {
    if (!state_) return;
    std::deque<T> dropped;
    {
      std::lock_guard lock(state_->mutex);
      state_->receiver_alive = false;
      dropped.swap(state_->queue);
      state_->sender_cv.notify_all();
      channel_internal::State<T>::wake_all(state_->sender_waiters);
    }
    state_.reset();
  }

 private:
  TryReceive<T> take_locked() {
    if (!state_->queue.empty()) {
      TryReceive<T> r{ReceiveStatus::kValue, std::move(state_->queue.front())};
      state_->queue.pop_front();
      state_->sender_cv.notify_one();
      channel_internal::State<T>::wake_one(state_->sender_waiters);
      return r;
    }
    if (state_->senders == 0) return {ReceiveStatus::kClosed, std::nullopt};
    return {ReceiveStatus::kEmpty, std::nullopt};
  }

  std::shared_ptr<channel_internal::State<T>> state_;
};

// A channel holding at most `capacity` (at least 1) values.
template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel(std::size_t capacity) {
  auto state = std::make_shared<channel_internal::State<T>>(capacity == 0 ? 1 : capacity);
  return {Sender<T>(state), Receiver<T>(state)};
}

template <class T>
std::pair<Sender<T>, Receiver<T>> make_unbounded_channel() {
  auto state = std::make_shared<channel_internal::State<T>>(std::nullopt);
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace tw
