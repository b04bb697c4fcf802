// A set of tasks started together whose outcomes are taken one at a time, in the order the tasks
// end.
//
// `spawn` starts a member on the set's executor (each on a strand of its own) and answers its id
// (1, 2, ... within the set). `join_next` answers the next member to end with its id: its value,
// or, when an exception escaped it or it was cancelled, an error describing that abnormal end
// ("task 3 panicked: what()" or "task 3 cancelled"); none once every member has been taken.
// Dropping the set cancels every member still running (a member waiting on a child process
// kills it), so abandoning the caller abandons its tasks.
//
//   JoinSet<int> set(rt.executor());
//   auto id = set.spawn(count_rows(db));
//   while (auto done = co_await set.join_next()) use(done->id, done->value);
#pragma once

#include "utils/channel.h"
#include "utils/error.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace tw::runtime {

template <class T>
struct JoinOutcome {
  std::uint64_t id = 0;
  // The member's value, or the description of its abnormal end.
  Result<T> value;
};

template <class T>
class JoinSet {
 public:
  explicit JoinSet(boost::asio::any_io_executor executor)
      : executor_(std::move(executor)), shared_(std::make_shared<Shared>()) {
    auto [tx, rx] = make_unbounded_channel<JoinOutcome<T>>();
    done_tx_ = std::move(tx);
    done_rx_ = std::move(rx);
  }
  JoinSet(const JoinSet&) = delete;
  JoinSet& operator=(const JoinSet&) = delete;
  ~JoinSet() {
    std::lock_guard lock(shared_->mutex);
    for (auto& [id, member] : shared_->running) {
      boost::asio::post(member.strand, [signal = member.signal] {
        signal->emit(boost::asio::cancellation_type::terminal);
      });
    }
  }

  std::uint64_t spawn(boost::asio::awaitable<T> task) {
    const std::uint64_t id = ++last_id_;
    Member member{boost::asio::make_strand(executor_),
                  std::make_shared<boost::asio::cancellation_signal>()};
    {
      std::lock_guard lock(shared_->mutex);
      shared_->running.emplace(id, member);
    }
    ++pending_;
    boost::asio::co_spawn(
        member.strand, std::move(task),
        boost::asio::bind_cancellation_slot(member.signal->slot(), Done(done_tx_, shared_, id)));
    return id;
  }

  // Members started and not taken yet.
  std::size_t size() const { return pending_; }

  boost::asio::awaitable<std::optional<JoinOutcome<T>>> join_next() {
    if (pending_ == 0) co_return std::nullopt;
    auto outcome = co_await done_rx_.async_receive();
    if (outcome) --pending_;
    co_return outcome;
  }

 private:
  struct Member {
    boost::asio::strand<boost::asio::any_io_executor> strand;
    std::shared_ptr<boost::asio::cancellation_signal> signal;
  };
  struct Shared {
    std::mutex mutex;
    std::map<std::uint64_t, Member> running;
  };

  // A member's completion. One destroyed before it ran belongs to a task that was dropped
  // unfinished (its executor shut down while it waited): it reports the member cancelled, or
  // join_next would wait for good, and a caller's frame with it, still holding all it holds.
  class Done {
   public:
    Done(Sender<JoinOutcome<T>> tx, std::shared_ptr<Shared> shared, std::uint64_t id)
        : tx_(std::move(tx)), shared_(std::move(shared)), id_(id) {}
    Done(Done&& other) noexcept
        : tx_(std::move(other.tx_)),
          shared_(std::move(other.shared_)),
          id_(other.id_),
          armed_(std::exchange(other.armed_, false)) {}
    Done& operator=(Done&&) = delete;
    ~Done() {
      if (armed_) report(fail(cancelled(id_)));
    }
    void operator()(std::exception_ptr e, T value) {
      if (e)
        report(fail(describe(id_, e)));
      else
        report(std::move(value));
    }

   private:
    void report(Result<T> value) {
      armed_ = false;
      {
        std::lock_guard lock(shared_->mutex);
        shared_->running.erase(id_);
      }
      (void)tx_.try_send(JoinOutcome<T>{id_, std::move(value)});
    }

    Sender<JoinOutcome<T>> tx_;
    std::shared_ptr<Shared> shared_;
    std::uint64_t id_;
    bool armed_ = true;
  };

  static std::string cancelled(std::uint64_t id) {
    return "task " + std::to_string(id) + " cancelled";
  }

  static std::string describe(std::uint64_t id, const std::exception_ptr& e) {
    try {
      std::rethrow_exception(e);
    } catch (const boost::system::system_error& error) {
      if (error.code() == boost::asio::error::operation_aborted) return cancelled(id);
      return "task " + std::to_string(id) + " panicked: " + error.what();
    } catch (const std::exception& error) {
      return "task " + std::to_string(id) + " panicked: " + error.what();
    } catch (...) {
      return "task " + std::to_string(id) + " panicked";
    }
  }

  boost::asio::any_io_executor executor_;
  std::shared_ptr<Shared> shared_;
  Sender<JoinOutcome<T>> done_tx_;
  Receiver<JoinOutcome<T>> done_rx_;
  std::uint64_t last_id_ = 0;
  std::size_t pending_ = 0;
};

}  // namespace tw::runtime
