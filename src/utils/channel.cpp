/*
 * Suspends coroutines on a channel and wakes them again, independently of the value type. A wait
 * either finds its condition met or queues a waiter under the channel's lock; a later wake-up
 * claims that waiter under the lock and resumes it afterwards. Cancellation competes for the same
 * claim, and whoever takes the handler first resumes the coroutine.
 */
#include "utils/channel.h"

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

namespace tw::channel_internal {

namespace asio = boost::asio;

void wake_all(std::deque<Waiter>& waiters, Wakeups& out) {
  while (!waiters.empty()) {
    auto w = std::move(waiters.front());
    waiters.pop_front();
    if (auto r = w(false)) out.add(std::move(r));
  }
}

// A cancelled waiter stays in the queue with its handler gone. Stopping at such an entry would
// lose the wake-up, so the loop goes on until a claim succeeds or the queue is empty.
void wake_one(std::deque<Waiter>& waiters, Wakeups& out) {
  while (!waiters.empty()) {
    auto w = std::move(waiters.front());
    waiters.pop_front();
    if (auto r = w(false)) {
      out.add(std::move(r));
      return;
    }
  }
}

namespace {

// One suspended coroutine: resumed exactly once, by a wake-up or by cancellation.
template <class Handler>
struct PendingWait {
  explicit PendingWait(Handler h) : handler(std::move(h)) {}
  std::mutex mutex;
  std::optional<Handler> handler;
};

}  // namespace

// The references and `state` must stay valid until the initiation has run; the callers in
// channel.h keep the shared state in their own frame across the wait.
asio::awaitable<void> wait(std::mutex& mutex, std::deque<Waiter>& waiters,
                           bool (*ready)(const void* state), const void* state,
                           bool refuse_cancelled) {
  co_await asio::async_initiate<decltype(asio::use_awaitable), void(boost::system::error_code)>(
      [&mutex, &waiters, ready, state](auto handler) {
        using Handler = decltype(handler);
        // Executor and slot are read from the handler before it is moved away below.
        auto executor = asio::get_associated_executor(handler);
        auto slot = asio::get_associated_cancellation_slot(handler);
        auto op = std::make_shared<PendingWait<Handler>>(std::move(handler));
        // Takes the handler if nobody has; the caller decides how to run it.
        auto claim = [op]() -> std::optional<Handler> {
          std::lock_guard lock(op->mutex);
          if (!op->handler) return std::nullopt;
          std::optional<Handler> h(std::move(*op->handler));
          // A moved-from optional still counts as engaged, so without the reset a second claim
          // would succeed.
          op->handler.reset();
          return h;
        };
        if (slot.is_connected()) {
          slot.assign([claim, executor, slot](asio::cancellation_type) mutable {
            if (auto h = claim()) {
              asio::post(executor, [h = std::move(*h), slot]() mutable {
                if (slot.is_connected()) slot.clear();
                std::move(h)(asio::error::operation_aborted);
              });
            }
          });
        }
        Waiter waiter = [claim, executor, slot](bool defer) mutable -> Resume {
          auto h = claim();
          if (!h) return nullptr;
          return [h = std::move(*h), executor, slot, defer]() mutable {
            auto resume = [h = std::move(h), slot]() mutable {
              // Cleared before the handler runs, because the resumed coroutine may put its next
              // operation on the same slot.
              if (slot.is_connected()) slot.clear();
              std::move(h)(boost::system::error_code{});
            };
            // Inside the initiation itself the coroutine has not suspended yet: never inline.
            if (defer) {
              asio::post(executor, std::move(resume));
            } else {
              asio::dispatch(executor, std::move(resume));
            }
          };
        };
        Resume now;
        {
          // Test and registration share one lock, so no state change made under it can slip
          // between them and leave the coroutine asleep.
          std::lock_guard lock(mutex);
          if (ready(state)) {
            now = waiter(true);
          } else {
            waiters.push_back(std::move(waiter));
          }
        }
        // Empty when the waiter was queued, or when cancellation had already claimed the handler.
        if (now) now();
      },
      asio::use_awaitable);
  // A cancellation that arrives after a wake-up has claimed the handler finds nothing to abort;
  // only the cancellation state still shows it.
  if (!refuse_cancelled) co_return;
  auto cs = co_await asio::this_coro::cancellation_state;
  if (cs.cancelled() != asio::cancellation_type::none) {
    throw boost::system::system_error(asio::error::operation_aborted);
  }
}

}  // namespace tw::channel_internal
