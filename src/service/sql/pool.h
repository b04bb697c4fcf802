// A pool of SQLCipher connections whose statements run on the blocking pool.
//
// Callers await a connection: an idle one, a new one while the pool is below its size, or their
// turn in a first-come, first-served queue that gives up after the acquire time-out. A connection
// idle too long or past its lifetime is closed by the pool's timer and replaced by a fresh one
// (which runs the pragma batch again) at the next use; with test-before-acquire a connection
// that no longer answers is replaced the same way.
// Opening the pool opens one connection at once, so a wrong key or an unreadable file fails the
// open. `close` refuses new work and waits until every connection is closed. The clock is
// injectable so that tests can age connections without waiting.
//
//   auto pool = co_await Pool::connect(connect_options, PoolOptions{}, blocking);
//   auto row = co_await pool->fetch_optional(Query("SELECT value FROM t WHERE key = ?").bind(k));
//   co_await pool->close();
#pragma once

#include "service/sql/connection.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace tw::service::sql {

struct PoolOptions {
  std::size_t max_connections = 10;
  std::chrono::milliseconds acquire_timeout{30'000};
  std::optional<std::chrono::milliseconds> idle_timeout = std::chrono::minutes(10);
  std::optional<std::chrono::milliseconds> max_lifetime = std::chrono::minutes(30);
  bool test_before_acquire = true;
  // Getting a connection slower than this logs a warning.
  std::chrono::milliseconds acquire_slow_threshold{2'000};
  // Defaults to std::chrono::steady_clock::now.
  std::function<std::chrono::steady_clock::time_point()> clock;
};

class Pool {
 public:
  // Opens a pool and one connection in it. A keyed pool without a file key gets one of its own.
  static boost::asio::awaitable<Result<std::shared_ptr<Pool>>> connect(
      ConnectOptions connect, PoolOptions options, boost::asio::any_io_executor blocking);

  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // Runs `body(Connection&) -> Result<T>` on the blocking pool with a connection of this pool.
  // Not a coroutine itself: the body is type-erased first, so that only library types cross into
  // coroutine frames.
  template <class T, class Body>
  boost::asio::awaitable<Result<T>> run(Body body) {
    auto out = std::make_shared<std::optional<Result<T>>>();
    std::move_only_function<Result<void>(Connection&)> erased =
        [out, body = std::move(body)](Connection& c) mutable -> Result<void> {
      out->emplace(body(c));
      return {};
    };
    return finish_run<T>(run_erased(std::move(erased)), std::move(out));
  }

  boost::asio::awaitable<Result<std::uint64_t>> execute(Query query);
  boost::asio::awaitable<Result<std::vector<Row>>> fetch_all(Query query);
  boost::asio::awaitable<Result<std::optional<Row>>> fetch_optional(Query query);
  boost::asio::awaitable<Result<Row>> fetch_one(Query query);

  // Fails waiting and later callers with kPoolClosed, then waits until every connection, idle or
  // in use, is closed. Calling it again waits the same way.
  boost::asio::awaitable<void> close();

  bool is_closed() const;
  // Connections open or being opened.
  std::size_t size() const;
  std::size_t idle_count() const;
  // Closes the idle connections that are past their idle time-out or lifetime; the pool's own
  // timer calls it, tests call it after moving the injected clock. Returns how many it closed.
  std::size_t close_expired_idle();
  // Callers queued for a connection.
  std::size_t waiting_count() const;

  struct State;

 private:
  explicit Pool(std::shared_ptr<State> state) : state_(std::move(state)) {}
  static boost::asio::awaitable<Result<std::shared_ptr<Pool>>> connect_state(
      std::shared_ptr<State> state);
  boost::asio::awaitable<Result<void>> run_erased(
      std::move_only_function<Result<void>(Connection&)> body);

  template <class T>
  static boost::asio::awaitable<Result<T>> finish_run(
      boost::asio::awaitable<Result<void>> work, std::shared_ptr<std::optional<Result<T>>> out) {
    TW_CO_RETURN_IF_ERROR(co_await std::move(work));
    co_return std::move(**out);
  }

  std::shared_ptr<State> state_;
};

}  // namespace tw::service::sql
