#include "service/sql/pool.h"

#include "service/sql/blocking.h"

#include <spdlog/spdlog.h>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <deque>
#include <list>
#include <mutex>

namespace tw::service::sql {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

namespace {

struct Idle {
  std::unique_ptr<Connection> conn;
  Clock::time_point created;
  Clock::time_point last_used;
};

// What a caller gets when its turn comes: a connection, the right to open one, or a failure.
struct Grant {
  std::optional<Idle> conn;
  std::optional<Error> error;
};

struct Waiter {
  std::move_only_function<void(Grant)> complete;
  std::unique_ptr<asio::steady_timer> timer;
};

// Completes on the handler's own executor, never inline, so no handler runs under the pool lock.
template <class Handler>
std::move_only_function<void(Grant)> completion_for(Handler handler) {
  return [handler = std::move(handler)](Grant grant) mutable {
    auto ex = asio::get_associated_executor(handler);
    asio::post(ex, [handler = std::move(handler), grant = std::move(grant)]() mutable {
      std::move(handler)(std::move(grant));
    });
  };
}

Error closed_error() {
  return Error("sql-pool-closed", kPoolClosed);
}

}  // namespace

struct Pool::State : std::enable_shared_from_this<Pool::State> {
  State(ConnectOptions c, PoolOptions o, asio::any_io_executor b)
      : connect(std::move(c)), options(std::move(o)), blocking(std::move(b)) {
    if (!options.clock) options.clock = [] { return Clock::now(); };
    if (options.max_connections == 0) options.max_connections = 1;
  }

  Clock::time_point now() const { return options.clock(); }

  bool expired(const Idle& c, Clock::time_point at) const {
    if (options.max_lifetime && at - c.created >= *options.max_lifetime) return true;
    if (options.idle_timeout && at - c.last_used >= *options.idle_timeout) return true;
    return false;
  }

  // Takes the first waiter off the queue; call with the lock held.
  std::move_only_function<void(Grant)> pop_waiter_locked() {
    auto waiter = std::move(waiters.front());
    waiters.pop_front();
    if (waiter->timer) waiter->timer->cancel();
    return std::move(waiter->complete);
  }

  asio::awaitable<Grant> acquire() {
    return asio::async_initiate<const asio::use_awaitable_t<>&, void(Grant)>(
        [self = shared_from_this()](auto handler) {
          auto ex = asio::get_associated_executor(handler);
          auto complete = completion_for(std::move(handler));
          std::lock_guard lock(self->mutex);
          if (self->closed) return complete(Grant{std::nullopt, closed_error()});
          if (self->waiters.empty() && !self->idle.empty()) {
            Idle c = std::move(self->idle.front());
            self->idle.pop_front();
            return complete(Grant{std::move(c), std::nullopt});
          }
          if (self->waiters.empty() && self->size < self->options.max_connections) {
            ++self->size;
            return complete(Grant{});
          }
          auto waiter = std::make_shared<Waiter>();
          waiter->complete = std::move(complete);
          waiter->timer = std::make_unique<asio::steady_timer>(ex);
          waiter->timer->expires_after(self->options.acquire_timeout);
          waiter->timer->async_wait([weak_self = self->weak_from_this(),
                                     weak_waiter = std::weak_ptr<Waiter>(waiter)](
                                        const boost::system::error_code& ec) {
            if (ec) return;
            auto state = weak_self.lock();
            auto w = weak_waiter.lock();
            if (!state || !w) return;
            std::move_only_function<void(Grant)> timed_out;
            {
              std::lock_guard lock(state->mutex);
              auto it = std::find(state->waiters.begin(), state->waiters.end(), w);
              if (it == state->waiters.end()) return;
              timed_out = std::move(w->complete);
              state->waiters.erase(it);
            }
            timed_out(Grant{std::nullopt, Error(fmt::format("sql-pool-timed-out after={}ms",
                                                            state->options.acquire_timeout.count()),
                                                kPoolTimedOut)});
          });
          self->waiters.push_back(std::move(waiter));
        },
        asio::use_awaitable);
  }

  // A slot held by a caller or a connection is free again.
  void slot_freed() {
    std::vector<std::move_only_function<void()>> done;
    std::move_only_function<void(Grant)> next;
    {
      std::lock_guard lock(mutex);
      --size;
      if (closed) {
        if (size == 0) done.swap(close_waiters);
      } else if (!waiters.empty() && size < options.max_connections) {
        ++size;
        next = pop_waiter_locked();
      }
    }
    if (next) next(Grant{});
    for (auto& d : done)
      d();
  }

  void close_on_blocking(std::unique_ptr<Connection> conn) {
    asio::post(blocking, [conn = std::move(conn), self = shared_from_this()]() mutable {
      conn.reset();
      self->slot_freed();
    });
  }

  void release(Idle c) {
    std::move_only_function<void(Grant)> next;
    {
      std::lock_guard lock(mutex);
      c.last_used = now();
      const bool retire = options.max_lifetime && c.last_used - c.created >= *options.max_lifetime;
      if (!closed && !retire) {
        if (waiters.empty()) {
          idle.push_back(std::move(c));
          return;
        }
        next = pop_waiter_locked();
      }
    }
    if (next) return next(Grant{std::move(c), std::nullopt});
    close_on_blocking(std::move(c.conn));
  }

  ConnectOptions connect;
  PoolOptions options;
  asio::any_io_executor blocking;

  mutable std::mutex mutex;
  std::deque<Idle> idle;
  std::size_t size = 0;  // connections open, being opened, or promised to a caller
  std::list<std::shared_ptr<Waiter>> waiters;
  bool closed = false;
  std::vector<std::move_only_function<void()>> close_waiters;
};

asio::awaitable<Result<std::shared_ptr<Pool>>> Pool::connect(ConnectOptions connect,
                                                             PoolOptions options,
                                                             asio::any_io_executor blocking) {
  // Not a coroutine: the options are aggregates, which g++ 12 mishandles as coroutine arguments.
  auto state = std::make_shared<State>(std::move(connect), std::move(options), std::move(blocking));
  return connect_state(std::move(state));
}

asio::awaitable<Result<std::shared_ptr<Pool>>> Pool::connect_state(std::shared_ptr<State> state) {
  state->size = 1;
  auto opened =
      co_await run_blocking(state->blocking, [&state] { return Connection::open(state->connect); });
  if (!opened) co_return std::unexpected(std::move(opened).error());
  const auto at = state->now();
  state->idle.push_back(Idle{std::move(*opened), at, at});
  co_return std::shared_ptr<Pool>(new Pool(std::move(state)));
}

Pool::~Pool() {
  std::deque<Idle> idle;
  std::list<std::shared_ptr<Waiter>> waiters;
  {
    std::lock_guard lock(state_->mutex);
    state_->closed = true;
    idle.swap(state_->idle);
    waiters.swap(state_->waiters);
    state_->size -= idle.size();
  }
  for (auto& w : waiters) {
    if (w->timer) w->timer->cancel();
    w->complete(Grant{std::nullopt, closed_error()});
  }
  // Connections still in use close when they come back.
}

asio::awaitable<Result<void>> Pool::run_erased(
    std::move_only_function<Result<void>(Connection&)> body) {
  auto state = state_;
  const auto start = state->now();
  Grant grant = co_await state->acquire();
  if (grant.error) co_return std::unexpected(std::move(*grant.error));
  const auto waited = state->now() - start;
  if (waited > state->options.acquire_slow_threshold) {
    spdlog::warn("getting a database connection took {} ms",
                 std::chrono::duration_cast<std::chrono::milliseconds>(waited).count());
  }

  struct Hop {
    Idle conn;
    Result<void> result;
  };
  // One trip to the blocking pool: replace a stale or dead connection, open one if this caller
  // holds only a slot, then run the body.
  auto hop = co_await run_blocking(state->blocking, [&]() -> Result<Hop> {
    std::optional<Idle> c = std::move(grant.conn);
    const auto at = state->now();
    if (c && state->expired(*c, at)) c.reset();
    if (c && state->options.test_before_acquire && !c->conn->ping()) c.reset();
    if (!c) {
      auto opened = Connection::open(state->connect);
      if (!opened) return std::unexpected(std::move(opened).error());
      c = Idle{std::move(*opened), at, at};
    }
    Result<void> result = body(*c->conn);
    return Hop{std::move(*c), std::move(result)};
  });
  if (!hop) {
    state->slot_freed();
    co_return std::unexpected(std::move(hop).error());
  }
  state->release(std::move(hop->conn));
  co_return std::move(hop->result);
}

asio::awaitable<Result<std::uint64_t>> Pool::execute(Query query) {
  return run<std::uint64_t>([q = std::move(query)](Connection& c) { return c.execute(q); });
}

asio::awaitable<Result<std::vector<Row>>> Pool::fetch_all(Query query) {
  return run<std::vector<Row>>([q = std::move(query)](Connection& c) { return c.fetch_all(q); });
}

asio::awaitable<Result<std::optional<Row>>> Pool::fetch_optional(Query query) {
  return run<std::optional<Row>>(
      [q = std::move(query)](Connection& c) { return c.fetch_optional(q); });
}

asio::awaitable<Result<Row>> Pool::fetch_one(Query query) {
  return run<Row>([q = std::move(query)](Connection& c) { return c.fetch_one(q); });
}

asio::awaitable<void> Pool::close() {
  return asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
      [state = state_](auto handler) {
        auto resume = [handler = std::move(handler)]() mutable {
          auto ex = asio::get_associated_executor(handler);
          asio::post(ex, std::move(handler));
        };
        std::deque<Idle> idle;
        std::list<std::shared_ptr<Waiter>> waiters;
        {
          std::lock_guard lock(state->mutex);
          state->closed = true;
          idle.swap(state->idle);
          waiters.swap(state->waiters);
          if (state->size == 0) {
            resume();
          } else {
            state->close_waiters.emplace_back(std::move(resume));
          }
        }
        for (auto& w : waiters) {
          if (w->timer) w->timer->cancel();
          w->complete(Grant{std::nullopt, closed_error()});
        }
        for (auto& c : idle)
          state->close_on_blocking(std::move(c.conn));
      },
      asio::use_awaitable);
}

bool Pool::is_closed() const {
  std::lock_guard lock(state_->mutex);
  return state_->closed;
}

std::size_t Pool::size() const {
  std::lock_guard lock(state_->mutex);
  return state_->size;
}

std::size_t Pool::idle_count() const {
  std::lock_guard lock(state_->mutex);
  return state_->idle.size();
}

std::size_t Pool::waiting_count() const {
  std::lock_guard lock(state_->mutex);
  return state_->waiters.size();
}

}  // namespace tw::service::sql
