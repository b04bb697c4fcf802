// Awaiting a task that runs on another executor, mostly a strand of its own, with a cancellation
// of the awaiting coroutine passed on to the task.
//
// `co_await co_spawn(strand, task, use_awaitable)` looks the same, but the signal it forwards a
// cancellation through lives in the handler it puts in the awaiting coroutine's slot, and the
// emit it posts to the strand holds only a pointer to it. A task that ends before that emit runs
// resumes the awaiting coroutine, which drops the handler with the signal, and the emit then
// lands on freed memory. Here the signal is shared by all that may still emit on it, it is only
// emitted on the task's executor, and the awaiting slot is cleared before the awaiting coroutine
// resumes, so a later cancellation never reaches a task that has ended.
//
// A task whose executor is kept busy (a script that never returns on its engine thread) would
// never take the cancellation: `on_cancel`, when given, runs at once on the cancelling thread,
// before the cancellation is handed to the executor, to free it (interrupt the script).
//
//   co_return co_await run_on(asio::make_strand(co_await asio::this_coro::executor), body());
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace tw::runtime {

template <class T>
requires(!std::is_void_v<T>) boost::asio::awaitable<T> run_on(
    boost::asio::any_io_executor executor, boost::asio::awaitable<T> task,
    std::function<void()> on_cancel = {}) {
  auto signal = std::make_shared<boost::asio::cancellation_signal>();
  co_return co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable),
                                                 void(std::exception_ptr, T)>(
      [&executor, &task, &signal, &on_cancel](auto handler) {
        auto slot = boost::asio::get_associated_cancellation_slot(handler);
        if (slot.is_connected()) {
          slot.assign([signal, executor,
                       on_cancel = std::move(on_cancel)](boost::asio::cancellation_type type) {
            if (on_cancel) on_cancel();
            boost::asio::post(executor, [signal, type] { signal->emit(type); });
          });
        }
        auto resume_on = boost::asio::get_associated_executor(handler);
        // It holds the signal too, which so outlives the task's last step on its executor.
        auto done = [handler = std::move(handler), resume_on, slot, signal](std::exception_ptr e,
                                                                            T value) mutable {
          auto resume = [handler = std::move(handler), slot, e,
                         value = std::move(value)]() mutable {
            if (slot.is_connected()) slot.clear();
            std::move(handler)(e, std::move(value));
          };
          boost::asio::dispatch(resume_on, std::move(resume));
        };
        boost::asio::co_spawn(executor, std::move(task),
                              boost::asio::bind_cancellation_slot(signal->slot(), std::move(done)));
      },
      boost::asio::use_awaitable);
}

}  // namespace tw::runtime
