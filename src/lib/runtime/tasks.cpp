// The spawns and hand-offs behind block_on, spawn_reported, spawn_abortable, run_blocking and
// ends_within, compiled once here for tasks without a result.
#include "lib/runtime/abortable.h"
#include "lib/runtime/block_on.h"
#include "lib/runtime/ends_within.h"
#include "lib/runtime/runtime.h"
#include "lib/runtime/spawn_reported.h"

#include "features/analytics/report.h"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/system/system_error.hpp>

#include <exception>
#include <memory>
#include <utility>

namespace tw::runtime {

namespace asio = boost::asio;

// Runs the task on the calling thread in a context of its own. `run` returns only when nothing is
// pending there, so an operation the task left behind also delays the return.
void block_on(asio::awaitable<void> work) {
  asio::io_context io;
  // The completion handler only stores the exception; it is rethrown after `run` has drained the
  // context.
  std::exception_ptr error;
  asio::co_spawn(io, std::move(work), [&](std::exception_ptr e) { error = e; });
  io.run();
  if (error) std::rethrow_exception(error);
}

namespace internal {

// The calling thread sleeps in `get`, which also rethrows the task's exception. Called from the
// sole thread of `executor`, this would deadlock.
void block_on_task(const asio::any_io_executor& executor, asio::awaitable<void> work) {
  asio::co_spawn(executor, std::move(work), asio::use_future).get();
}

void spawn_reported_task(const asio::any_io_executor& executor, asio::awaitable<void> task,
                         std::string_view key, std::source_location where) {
  asio::co_spawn(executor, std::move(task),
                 features::analytics::report_escaped_exception(key, where));
}

asio::awaitable<void> run_blocking_task(asio::any_io_executor blocking,
                                        std::move_only_function<void()> body) {
  // The `void()` completion carries no error, so `body` must not throw; run_blocking ensures this
  // through run_caught.
  return asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
      [blocking](auto handler, std::move_only_function<void()> body) {
        // Counts as pending work on the awaiting coroutine's executor while the body runs
        // elsewhere, until the resumption is posted.
        auto work = asio::make_work_guard(asio::get_associated_executor(handler));
        asio::post(blocking, [handler = std::move(handler), body = std::move(body),
                              work = std::move(work)]() mutable {
          body();
          // Releases the captures on this thread before the resumption is queued, so the awaiter
          // cannot run while they are still held.
          body = nullptr;
          auto home = work.get_executor();
          asio::post(home, [handler = std::move(handler)]() mutable { std::move(handler)(); });
        });
      },
      asio::use_awaitable, std::move(body));
}

}  // namespace internal

AbortHandle spawn_abortable(const asio::any_io_executor& executor, asio::awaitable<void> task,
                            std::string_view key) {
  auto state = std::make_shared<AbortHandle::State>(executor);
  auto report = features::analytics::report_escaped_exception(key);
  // The task keeps the signal its slot belongs to, through its completion, however soon the
  // handle is dropped.
  asio::co_spawn(
      state->strand, std::move(task),
      asio::bind_cancellation_slot(
          state->signal.slot(), [state, report = std::move(report)](std::exception_ptr e) {
            if (!e) return;
            try {
              std::rethrow_exception(e);
            } catch (const boost::system::system_error& error) {
              // Both conditions matter: an operation_aborted that comes without an abort request,
              // such as from a timer cancelled elsewhere, is still reported.
              if (error.code() == asio::error::operation_aborted && state->aborted.load()) return;
              report(e);
            } catch (...) {
              report(e);
            }
          }));
  return AbortHandle(std::move(state));
}

asio::awaitable<bool> ends_within(asio::awaitable<void> task,
                                  std::chrono::steady_clock::duration limit) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  // `||` cancels the loser and waits for it to end. A task that throws does not win: with a 1 ms
  // limit the timer then completes, index is 1 and the result is false.
  auto first = co_await (std::move(task) || timer.async_wait(asio::use_awaitable));
  co_return first.index() == 0;
}

}  // namespace tw::runtime
