// A detached task that its starter may cancel later: `spawn_abortable` starts it on a strand of
// its own, like `spawn_reported`, and answers an `AbortHandle`. `abort` asks the task to stop; it
// stops at its next suspension (a wait it is in ends at once), so whatever it did before that
// stays done. Ending by an abort is not reported; any other exception that escapes is, under the
// task's key. Aborting a task that has ended does nothing.
//
//   AbortHandle hide = spawn_abortable(rt.executor(), hide_later(manager), "popover-hide-task");
//   hide.abort();
#pragma once

#include "features/analytics/report.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/system/system_error.hpp>

#include <atomic>
#include <exception>
#include <memory>
#include <string_view>

namespace tw::runtime {

class AbortHandle {
 public:
  struct State {
    explicit State(boost::asio::any_io_executor executor)
        : strand(boost::asio::make_strand(std::move(executor))) {}
    boost::asio::strand<boost::asio::any_io_executor> strand;
    boost::asio::cancellation_signal signal;
    std::atomic<bool> aborted{false};
  };

  explicit AbortHandle(std::shared_ptr<State> state) : state_(std::move(state)) {}

  // The signal is only touched on the task's strand, where the task runs.
  void abort() const {
    state_->aborted.store(true);
    boost::asio::post(state_->strand, [state = state_] {
      state->signal.emit(boost::asio::cancellation_type::terminal);
    });
  }
  bool abort_requested() const { return state_->aborted.load(); }

 private:
  std::shared_ptr<State> state_;
};

// Defined in tasks.cpp, so that its spawn is compiled once.
AbortHandle spawn_abortable(const boost::asio::any_io_executor& executor,
                            boost::asio::awaitable<void> task, std::string_view key);

}  // namespace tw::runtime
