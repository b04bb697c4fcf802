// A channel with counted ends, for plain threads and Asio coroutines alike.
//
// `make_channel<T>(capacity)` gives one Sender (copyable; every copy counts) and one Receiver
// (move-only). A send fails once the receiver is gone; the receiver sees "closed" once every
// sender is gone and the queue is drained. A bounded channel makes senders wait (or fail with
// Full on try_send) while it holds `capacity` values; `make_unbounded_channel<T>()` never does.
// try_receive tells a value, Empty and Closed apart. `async_send_all` hands a batch over in one
// step, and `async_receive_all` takes everything the channel holds in one.
//
//   auto [tx, rx] = tw::make_channel<int>(1);
//   std::thread t([tx = std::move(tx)]() mutable { tx.send(5); });
//   std::optional<int> v = rx.receive();        // 5; std::nullopt once closed
//   // in a coroutine: std::optional<int> v = co_await rx.async_receive();
//   //   std::vector<int> all; while (co_await rx.async_receive_all(all)) { for (int v : all) ... }
#pragma once

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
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
#include <vector>

namespace tw {

enum class SendStatus { kOk, kFull, kClosed };
enum class ReceiveStatus { kValue, kEmpty, kClosed };

template <class T>
struct TryReceive {
  ReceiveStatus status = ReceiveStatus::kEmpty;
  std::optional<T> value;
};

namespace channel_internal {

// Resumes one waiting coroutine; run only after the channel's lock is released.
using Resume = std::move_only_function<void()>;
// A registered waiter. Calling it under the lock claims the coroutine and gives its Resume, or
// gives an empty Resume when that coroutine was already resumed (cancelled) and the wake-up must
// go to another waiter.
using Waiter = std::move_only_function<Resume(bool defer)>;

// Wake-ups gathered under the lock and run after it: resuming a coroutine inline (dispatch) while
// holding the lock could deadlock, and posting every hand-over costs a trip through the
// scheduler, which dominates when a reader hands a consumer one line at a time.
struct Wakeups {
  Resume first;
  std::vector<Resume> more;
  void add(Resume r) {
    if (!first) {
      first = std::move(r);
    } else {
      more.push_back(std::move(r));
    }
  }
  void run() {
    if (first) std::exchange(first, nullptr)();
    for (auto& r : more)
      r();
    more.clear();
  }
};

template <class T>
struct State {
  explicit State(std::optional<std::size_t> cap) : capacity(cap) {}

  bool has_values() const { return !batch.empty() || !queue.empty(); }
  // A batch the receiver still hands out counts as one value.
  bool full() const {
    return capacity && batch.size() + queue.size() + (receiver_holds_batch ? 1 : 0) >= *capacity;
  }

  std::mutex mutex;
  std::condition_variable receiver_cv;
  std::condition_variable sender_cv;
  std::deque<Waiter> receiver_waiters;
  std::deque<Waiter> sender_waiters;
  // A batch handed over whole, ahead of `queue`: it goes to the receiver by a swap of vectors,
  // so no value is moved on the way, and the emptied vector comes back for the next batch.
  std::vector<T> batch;
  std::deque<T> queue;
  std::optional<std::size_t> capacity;
  bool receiver_holds_batch = false;
  std::size_t senders = 1;
  bool receiver_alive = true;
};

// Called with the lock held. What does not depend on the value type is compiled once
// (channel.cpp), not for each channel type in each unit.
void wake_all(std::deque<Waiter>& waiters, Wakeups& out);
void wake_one(std::deque<Waiter>& waiters, Wakeups& out);

// Suspends the calling coroutine until it is woken: under `mutex`, `ready(state)` resumes it at
// once, and otherwise its Waiter joins `waiters`, to be claimed by a wake-up. A wake-up
// dispatches: it resumes the coroutine at once when the waking thread already runs the
// coroutine's executor, and posts otherwise. Per-operation cancellation (for example from `||` of
// the awaitable operators) resumes it with operation_aborted, which the awaitable turns into an
// exception; the channel state is untouched by a cancelled wait. With `refuse_cancelled`, a
// coroutine woken but cancelled before it ran again throws operation_aborted as well.
boost::asio::awaitable<void> wait(std::mutex& mutex, std::deque<Waiter>& waiters,
                                  bool (*ready)(const void* state), const void* state,
                                  bool refuse_cancelled);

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
    channel_internal::Wakeups wakeups;
    {
      std::lock_guard lock(state_->mutex);
      if (!state_->receiver_alive) return SendStatus::kClosed;
      if (state_->full()) return SendStatus::kFull;
      push_locked(std::move(value), wakeups);
    }
    wakeups.run();
    return SendStatus::kOk;
  }

  // Queues `value`, blocking the calling thread while the channel is full. False once the
  // receiver is gone (the value is dropped).
  bool send(T value) {
    if (!state_) return false;
    channel_internal::Wakeups wakeups;
    {
      std::unique_lock lock(state_->mutex);
      state_->sender_cv.wait(lock, [&] { return !state_->receiver_alive || !state_->full(); });
      if (!state_->receiver_alive) return false;
      push_locked(std::move(value), wakeups);
    }
    wakeups.run();
    return true;
  }

  // The same for coroutines: suspends, without blocking a thread, while the channel is full.
  boost::asio::awaitable<bool> async_send(T value) {
    if (!state_) co_return false;
    for (;;) {
      channel_internal::Wakeups wakeups;
      {
        std::unique_lock lock(state_->mutex);
        if (!state_->receiver_alive) co_return false;
        if (!state_->full()) {
          push_locked(std::move(value), wakeups);
          lock.unlock();
          wakeups.run();
          co_return true;
        }
      }
      co_await wait_for_room();
    }
  }

  // Queues every value of `values` in one step once the channel has room, suspending while it
  // is full: the batch may take the channel past its capacity, so that one hand-over (and one
  // wake-up of the receiver) carries many values. `values` is left empty, with room for the next
  // batch. False once the receiver is gone (the values are dropped).
  boost::asio::awaitable<bool> async_send_all(std::vector<T>& values) {
    if (!state_) co_return false;
    for (;;) {
      channel_internal::Wakeups wakeups;
      {
        std::unique_lock lock(state_->mutex);
        if (!state_->receiver_alive) {
          values.clear();
          co_return false;
        }
        if (values.empty()) co_return true;
        if (!state_->full()) {
          if (state_->batch.empty() && state_->queue.empty()) {
            std::swap(state_->batch, values);
          } else {
            for (auto& v : values)
              state_->queue.push_back(std::move(v));
          }
          state_->receiver_cv.notify_one();
          channel_internal::wake_one(state_->receiver_waiters, wakeups);
          lock.unlock();
          values.clear();
          wakeups.run();
          co_return true;
        }
      }
      co_await wait_for_room();
    }
  }

  // True once the receiver is gone.
  bool is_closed() const {
    if (!state_) return true;
    std::lock_guard lock(state_->mutex);
    return !state_->receiver_alive;
  }

 private:
  void push_locked(T value, channel_internal::Wakeups& wakeups) {
    state_->queue.push_back(std::move(value));
    state_->receiver_cv.notify_one();
    channel_internal::wake_one(state_->receiver_waiters, wakeups);
  }

  // Returns once the channel has room or the receiver is gone.
  boost::asio::awaitable<void> wait_for_room() {
    auto state = state_;
    co_await channel_internal::wait(state->mutex, state->sender_waiters, &room_or_closed,
                                    state.get(), false);
  }
  static bool room_or_closed(const void* s) {
    const auto& state = *static_cast<const channel_internal::State<T>*>(s);
    return !state.receiver_alive || !state.full();
  }

  void release() {
    if (!state_) return;
    channel_internal::Wakeups wakeups;
    {
      std::lock_guard lock(state_->mutex);
      if (--state_->senders == 0) {
        state_->receiver_cv.notify_all();
        channel_internal::wake_all(state_->receiver_waiters, wakeups);
      }
    }
    state_.reset();
    wakeups.run();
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
  Receiver(Receiver&& other) noexcept
      : state_(std::move(other.state_)),
        taken_(std::move(other.taken_)),
        next_(std::exchange(other.next_, 0)) {}
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
      taken_ = std::move(other.taken_);
      next_ = std::exchange(other.next_, 0);
    }
    return *this;
  }
  ~Receiver() { close(); }

  explicit operator bool() const { return state_ != nullptr; }

  TryReceive<T> try_receive() {
    if (has_taken()) return take_taken();
    if (!state_) return {ReceiveStatus::kClosed, std::nullopt};
    channel_internal::Wakeups wakeups;
    TryReceive<T> r;
    {
      std::lock_guard lock(state_->mutex);
      r = take_locked(wakeups);
    }
    wakeups.run();
    return r;
  }

  // Blocks until a value arrives; nullopt once every sender is gone and the queue is empty.
  std::optional<T> receive() {
    if (has_taken()) return std::move(take_taken().value);
    if (!state_) return std::nullopt;
    channel_internal::Wakeups wakeups;
    TryReceive<T> r;
    {
      std::unique_lock lock(state_->mutex);
      state_->receiver_cv.wait(lock, [&] { return state_->has_values() || state_->senders == 0; });
      r = take_locked(wakeups);
    }
    wakeups.run();
    return std::move(r.value);
  }

  // As receive, giving up at `deadline` with kEmpty.
  template <class Clock, class Duration>
  TryReceive<T> receive_until(std::chrono::time_point<Clock, Duration> deadline) {
    if (has_taken()) return take_taken();
    if (!state_) return {ReceiveStatus::kClosed, std::nullopt};
    channel_internal::Wakeups wakeups;
    TryReceive<T> r;
    {
      std::unique_lock lock(state_->mutex);
      state_->receiver_cv.wait_until(lock, deadline,
                                     [&] { return state_->has_values() || state_->senders == 0; });
      r = take_locked(wakeups);
    }
    wakeups.run();
    return r;
  }
  template <class Rep, class Period>
  TryReceive<T> receive_for(std::chrono::duration<Rep, Period> timeout) {
    return receive_until(std::chrono::steady_clock::now() + timeout);
  }

  // The coroutine form of receive.
  boost::asio::awaitable<std::optional<T>> async_receive() {
    if (has_taken()) {
      // Straight into the coroutine's result: one move fewer per value than through take_one.
      // (`auto&&`: a batch of `bool` hands out proxies.)
      auto&& v = taken_[next_++];
      if (next_ == taken_.size()) batch_handed_out();
      co_return std::move(v);
    }
    if (!state_) co_return std::nullopt;
    for (;;) {
      channel_internal::Wakeups wakeups;
      TryReceive<T> r;
      {
        std::lock_guard lock(state_->mutex);
        r = take_locked(wakeups);
      }
      if (r.status != ReceiveStatus::kEmpty) {
        wakeups.run();
        co_return std::move(r.value);
      }
      co_await wait_for_value();
    }
  }

  // Every value the channel holds now, in order, into `out` (emptied first), waiting only while
  // it holds none. A batch sent whole comes over whole, so a consumer of many values pays for one
  // hand-over per batch instead of one per value; `out` keeps its room for the next call. False
  // once every sender is gone and nothing is left.
  boost::asio::awaitable<bool> async_receive_all(std::vector<T>& out) {
    out.clear();
    move_taken_into(out);
    if (!state_) co_return !out.empty();
    for (;;) {
      channel_internal::Wakeups wakeups;
      bool closed = false;
      {
        std::lock_guard lock(state_->mutex);
        closed = take_all_locked(out, wakeups);
      }
      wakeups.run();
      if (!out.empty()) co_return true;
      if (closed) co_return false;
      co_await wait_for_value();
    }
  }

  // Ends the channel from the receiving side: later sends fail, queued values are dropped.
  void close() {
    taken_.clear();
    next_ = 0;
    if (!state_) return;
    std::deque<T> dropped;
    std::vector<T> dropped_batch;
    channel_internal::Wakeups wakeups;
    {
      std::lock_guard lock(state_->mutex);
      state_->receiver_alive = false;
      state_->receiver_holds_batch = false;
      dropped.swap(state_->queue);
      dropped_batch.swap(state_->batch);
      state_->sender_cv.notify_all();
      channel_internal::wake_all(state_->sender_waiters, wakeups);
    }
    state_.reset();
    wakeups.run();
  }

 private:
  bool has_taken() const { return next_ < taken_.size(); }

  // Returns once a value has come or every sender is gone; throws operation_aborted when the
  // wait was cancelled.
  boost::asio::awaitable<void> wait_for_value() {
    auto state = state_;
    // Woken, but cancelled before running again: whoever cancelled has moved on and would drop
    // a value taken now.
    co_await channel_internal::wait(state->mutex, state->receiver_waiters, &value_or_closed,
                                    state.get(), true);
  }
  static bool value_or_closed(const void* s) {
    const auto& state = *static_cast<const channel_internal::State<T>*>(s);
    return state.has_values() || state.senders == 0;
  }

  std::optional<T> take_one() {
    std::optional<T> v(std::move(taken_[next_++]));
    if (next_ == taken_.size()) batch_handed_out();
    return v;
  }
  TryReceive<T> take_taken() { return {ReceiveStatus::kValue, take_one()}; }

  // The last value of a batch is out: the channel has room again.
  void batch_handed_out() {
    if (!state_) return;
    channel_internal::Wakeups wakeups;
    {
      std::lock_guard lock(state_->mutex);
      if (!state_->receiver_holds_batch) return;
      state_->receiver_holds_batch = false;
      if (!state_->full()) {
        state_->sender_cv.notify_one();
        channel_internal::wake_one(state_->sender_waiters, wakeups);
      }
    }
    wakeups.run();
  }

  // Values of an earlier take still to be handed out; they come before anything still queued.
  void move_taken_into(std::vector<T>& out) {
    if (!has_taken()) return;
    if (next_ == 0 && out.empty()) {
      std::swap(out, taken_);
    } else {
      out.insert(out.end(), std::make_move_iterator(taken_.begin() + next_),
                 std::make_move_iterator(taken_.end()));
    }
    taken_.clear();
    next_ = 0;
  }

  // Appends everything queued to `out`; true once every sender is gone.
  bool take_all_locked(std::vector<T>& out, channel_internal::Wakeups& wakeups) {
    const bool had_values = state_->receiver_holds_batch || state_->has_values();
    if (out.empty()) {
      // The emptied vector goes back in the batch's place, so the sender's next batch reuses it.
      std::swap(out, state_->batch);
    } else {
      out.insert(out.end(), std::make_move_iterator(state_->batch.begin()),
                 std::make_move_iterator(state_->batch.end()));
      state_->batch.clear();
    }
    for (auto& v : state_->queue)
      out.push_back(std::move(v));
    state_->queue.clear();
    state_->receiver_holds_batch = false;
    if (had_values) {
      // All the room is free at once: every waiting sender may have its turn.
      state_->sender_cv.notify_all();
      channel_internal::wake_all(state_->sender_waiters, wakeups);
    }
    return state_->senders == 0;
  }

  TryReceive<T> take_locked(channel_internal::Wakeups& wakeups) {
    if (!state_->batch.empty()) {
      // Moved-from values of the last batch go now, outside the hot path of handing out.
      taken_.clear();
      next_ = 0;
      std::swap(taken_, state_->batch);
      TryReceive<T> r{ReceiveStatus::kValue, std::move(taken_[next_++])};
      state_->receiver_holds_batch = has_taken();
      if (!state_->full()) {
        state_->sender_cv.notify_one();
        channel_internal::wake_one(state_->sender_waiters, wakeups);
      }
      return r;
    }
    if (!state_->queue.empty()) {
      TryReceive<T> r{ReceiveStatus::kValue, std::move(state_->queue.front())};
      state_->queue.pop_front();
      // What a batch put beyond the capacity comes along in this one step, so that the next
      // takes need no lock; the channel still counts as full until the rest is taken too.
      if (state_->capacity && state_->queue.size() > *state_->capacity) {
        taken_.clear();
        next_ = 0;
        while (state_->queue.size() > *state_->capacity) {
          taken_.push_back(std::move(state_->queue.front()));
          state_->queue.pop_front();
        }
      }
      // A batch can leave the channel full after a take; waking a sender then would only send
      // it back to sleep, once per value taken.
      if (!state_->full()) {
        state_->sender_cv.notify_one();
        channel_internal::wake_one(state_->sender_waiters, wakeups);
      }
      return r;
    }
    if (state_->senders == 0) return {ReceiveStatus::kClosed, std::nullopt};
    return {ReceiveStatus::kEmpty, std::nullopt};
  }

  std::shared_ptr<channel_internal::State<T>> state_;
  // Values already taken from the channel; those from `next_` on are still to be handed out in
  // order.
  std::vector<T> taken_;
  std::size_t next_ = 0;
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
