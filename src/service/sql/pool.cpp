#include "service/sql/pool.h"

#include "lib/runtime/runtime.h"
#include "service/sql/file_key.h"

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

// One caller's statement work, queued until a connection is free for it.
struct Job {
  std::move_only_function<Result<void>(Connection&)> body;
  // Resumes the caller; call only on `executor`.
  std::move_only_function<void(Result<void>)> resume;
  asio::any_io_executor executor;  // the caller's
  std::unique_ptr<asio::steady_timer> timer;
  Clock::time_point queued_at;
};

// Hands a result to its caller on the caller's own executor, never inline, so no caller code
// runs on the blocking pool or under the pool lock.
void complete(std::shared_ptr<Job> job, Result<void> result) {
  auto ex = job->executor;
  asio::post(ex, [job = std::move(job), result = std::move(result)]() mutable {
    job->resume(std::move(result));
  });
}

using Finished = std::vector<std::pair<std::shared_ptr<Job>, Result<void>>>;

// Results of back-to-back statements go out together: one post per caller executor instead of
// one per statement, since waking a thread costs more than a small statement does.
void complete_all(Finished& finished) {
  while (!finished.empty()) {
    auto ex = finished.front().first->executor;
    Finished batch;
    Finished rest;
    for (auto& f : finished)
      (f.first->executor == ex ? batch : rest).push_back(std::move(f));
    finished = std::move(rest);
    asio::post(ex, [batch = std::move(batch)]() mutable {
      for (auto& [job, result] : batch)
        job->resume(std::move(result));
    });
  }
}

// How many results a busy connection holds back at most before handing them out.
constexpr std::size_t kCompletionBatch = 8;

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

  // Takes the first queued job; call with the lock held.
  std::shared_ptr<Job> pop_job_locked() {
    auto job = std::move(waiters.front());
    waiters.pop_front();
    if (job->timer) job->timer->cancel();
    return job;
  }

  void start_worker(std::optional<Idle> conn, std::shared_ptr<Job> job) {
    asio::post(blocking,
               [self = shared_from_this(), conn = std::move(conn), job = std::move(job)]() mutable {
                 self->work(std::move(conn), std::move(job));
               });
  }

  // Runs on the blocking pool. After its job the connection goes straight to the next queued job
  // on this same thread, so under load statements run back to back without a trip through the
  // callers' executors in between.
  void work(std::optional<Idle> conn, std::shared_ptr<Job> job) {
    bool from_idle = conn.has_value();
    Finished finished;
    for (;;) {
      const auto at = now();
      const auto waited = at - job->queued_at;
      if (waited > options.acquire_slow_threshold) {
        spdlog::warn("getting a database connection took {} ms",
                     std::chrono::duration_cast<std::chrono::milliseconds>(waited).count());
      }
      if (conn && expired(*conn, at)) conn.reset();
      if (conn && from_idle && options.test_before_acquire && !conn->conn->ping()) conn.reset();
      if (!conn) {
        auto opened = Connection::open(connect);
        if (!opened) {
          finished.emplace_back(std::move(job), std::unexpected(std::move(opened).error()));
          complete_all(finished);
          return slot_freed();
        }
        conn = Idle{std::move(*opened), at, at};
      }
      Result<void> result = job->body(*conn->conn);
      finished.emplace_back(std::move(job), std::move(result));

      // Callers resume only once the connection is back in the pool (or closed), so that
      // whatever they do next finds the pool as their statements left it.
      std::unique_lock lock(mutex);
      conn->last_used = now();
      const bool retire =
          options.max_lifetime && conn->last_used - conn->created >= *options.max_lifetime;
      // The results go out before the slot counts as free: a closing pool's `close` must not
      // return while a completion is still to be posted to a caller's executor, which its owner
      // may destroy right after.
      if (closed || retire) {
        lock.unlock();
        conn.reset();
        complete_all(finished);
        return slot_freed();
      }
      if (waiters.empty()) {
        idle.push_back(std::move(*conn));
        arm_reaper_locked();
        ++completing;
        lock.unlock();
        complete_all(finished);
        return completions_posted();
      }
      job = pop_job_locked();
      lock.unlock();
      if (finished.size() >= kCompletionBatch) complete_all(finished);
      from_idle = false;
    }
  }

  void submit(std::shared_ptr<Job> job) {
    std::unique_lock lock(mutex);
    if (closed) {
      lock.unlock();
      return complete(std::move(job), std::unexpected(closed_error()));
    }
    // The connection idle the shortest time: its page cache is the one most likely still valid.
    // SQLite drops a connection's whole cache when another connection wrote since its last
    // transaction, so handing the idle ones out in turn had every statement of a busy database
    // read and decrypt its pages again.
    if (waiters.empty() && !idle.empty()) {
      Idle c = std::move(idle.back());
      idle.pop_back();
      lock.unlock();
      return start_worker(std::move(c), std::move(job));
    }
    if (waiters.empty() && size < options.max_connections) {
      ++size;
      lock.unlock();
      return start_worker(std::nullopt, std::move(job));
    }
    job->timer = std::make_unique<asio::steady_timer>(job->executor);
    job->timer->expires_after(options.acquire_timeout);
    job->timer->async_wait([weak_self = weak_from_this(), weak_job = std::weak_ptr<Job>(job)](
                               const boost::system::error_code& ec) {
      if (ec) return;
      auto state = weak_self.lock();
      auto j = weak_job.lock();
      if (!state || !j) return;
      {
        std::lock_guard lock(state->mutex);
        auto it = std::find(state->waiters.begin(), state->waiters.end(), j);
        if (it == state->waiters.end()) return;
        state->waiters.erase(it);
      }
      const auto waited = state->options.acquire_timeout.count();
      // Released before the caller resumes: a caller that then drops the pool and the executors
      // it runs on must not leave the pool's last owner here, destroying timers of an executor
      // that is gone.
      state.reset();
      complete(std::move(j),
               std::unexpected(
                   Error(fmt::format("sql-pool-timed-out after={}ms", waited), kPoolTimedOut)));
    });
    waiters.push_back(std::move(job));
  }

  // A connection slot is free again: the next queued job gets it, or a closing pool learns that
  // one fewer connection is open.
  void slot_freed() {
    std::vector<std::move_only_function<void()>> done;
    std::shared_ptr<Job> next;
    {
      std::lock_guard lock(mutex);
      --size;
      if (closed) {
        if (drained_locked()) done.swap(close_waiters);
      } else if (!waiters.empty() && size < options.max_connections) {
        ++size;
        next = pop_job_locked();
      }
    }
    if (next) start_worker(std::nullopt, std::move(next));
    for (auto& d : done)
      d();
  }

  // A worker that gave its connection back has posted its results.
  void completions_posted() {
    std::vector<std::move_only_function<void()>> done;
    {
      std::lock_guard lock(mutex);
      --completing;
      if (closed && drained_locked()) done.swap(close_waiters);
    }
    for (auto& d : done)
      d();
  }

  // No connection is open and no result is still to be posted: a closing pool is closed.
  bool drained_locked() const { return size == 0 && completing == 0; }

  // Idle connections are closed once idle (or old) too long, not only replaced at their next use,
  // so that an unused pool lets go of the file. One timer per pool, armed while any is idle.
  void arm_reaper_locked() {
    if (closed || reaper_armed || !options.idle_timeout) return;
    if (!reaper) reaper = std::make_unique<asio::steady_timer>(blocking);
    reaper_armed = true;
    reaper->expires_after(*options.idle_timeout);
    reaper->async_wait([weak_self = weak_from_this()](const boost::system::error_code& ec) {
      if (ec) return;
      if (auto self = weak_self.lock()) {
        {
          std::lock_guard lock(self->mutex);
          self->reaper_armed = false;
        }
        self->close_expired_idle();
      }
    });
  }

  std::size_t close_expired_idle() {
    std::vector<std::unique_ptr<Connection>> expired_connections;
    {
      std::lock_guard lock(mutex);
      const auto at = now();
      for (auto it = idle.begin(); it != idle.end();) {
        if (expired(*it, at)) {
          expired_connections.push_back(std::move(it->conn));
          it = idle.erase(it);
        } else {
          ++it;
        }
      }
      if (!idle.empty()) arm_reaper_locked();
    }
    for (auto& c : expired_connections)
      close_on_blocking(std::move(c));
    return expired_connections.size();
  }

  void close_on_blocking(std::unique_ptr<Connection> conn) {
    asio::post(blocking, [conn = std::move(conn), self = shared_from_this()]() mutable {
      conn.reset();
      self->slot_freed();
    });
  }

  ConnectOptions connect;
  PoolOptions options;
  asio::any_io_executor blocking;

  mutable std::mutex mutex;
  std::deque<Idle> idle;
  std::size_t size = 0;  // connections open, being opened, or promised to a job
  // Workers whose connection is idle again but whose results are not posted yet.
  std::size_t completing = 0;
  std::list<std::shared_ptr<Job>> waiters;
  bool closed = false;
  std::vector<std::move_only_function<void()>> close_waiters;
  std::unique_ptr<asio::steady_timer> reaper;
  bool reaper_armed = false;
};

asio::awaitable<Result<std::shared_ptr<Pool>>> Pool::connect(ConnectOptions connect,
                                                             PoolOptions options,
                                                             asio::any_io_executor blocking) {
  // Without a file key of the caller's, each new connection would stretch the key text again.
  if (connect.key && !connect.file_key) connect.file_key = std::make_shared<FileKey>(connect.path);
  auto state = std::make_shared<State>(std::move(connect), std::move(options), std::move(blocking));
  return connect_state(std::move(state));
}

asio::awaitable<Result<std::shared_ptr<Pool>>> Pool::connect_state(std::shared_ptr<State> state) {
  state->size = 1;
  TW_CO_ASSIGN_OR_RETURN(auto opened,
                         co_await runtime::run_blocking(
                             state->blocking, [&state] { return Connection::open(state->connect); },
                             "sql-blocking-task-failed"));
  const auto at = state->now();
  {
    std::lock_guard lock(state->mutex);
    state->idle.push_back(Idle{std::move(opened), at, at});
    state->arm_reaper_locked();
  }
  co_return std::shared_ptr<Pool>(new Pool(std::move(state)));
}

Pool::~Pool() {
  std::deque<Idle> idle;
  std::list<std::shared_ptr<Job>> waiters;
  {
    std::lock_guard lock(state_->mutex);
    state_->closed = true;
    idle.swap(state_->idle);
    waiters.swap(state_->waiters);
    state_->size -= idle.size();
    if (state_->reaper) state_->reaper->cancel();
  }
  for (auto& w : waiters) {
    if (w->timer) w->timer->cancel();
    complete(std::move(w), std::unexpected(closed_error()));
  }
  // Connections still in use close when they come back.
}

asio::awaitable<Result<void>> Pool::run_erased(
    std::move_only_function<Result<void>(Connection&)> body) {
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(Result<void>)>(
      [state = state_](auto handler, std::move_only_function<Result<void>(Connection&)> body) {
        auto job = std::make_shared<Job>();
        job->body = std::move(body);
        job->executor = asio::get_associated_executor(handler);
        job->resume = [handler = std::move(handler)](Result<void> result) mutable {
          std::move(handler)(std::move(result));
        };
        job->queued_at = state->now();
        state->submit(std::move(job));
      },
      asio::use_awaitable, std::move(body));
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
        std::list<std::shared_ptr<Job>> waiters;
        {
          std::lock_guard lock(state->mutex);
          state->closed = true;
          if (state->reaper) state->reaper->cancel();
          idle.swap(state->idle);
          waiters.swap(state->waiters);
          if (state->drained_locked()) {
            resume();
          } else {
            state->close_waiters.emplace_back(std::move(resume));
          }
        }
        for (auto& w : waiters) {
          if (w->timer) w->timer->cancel();
          complete(std::move(w), std::unexpected(closed_error()));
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

std::size_t Pool::close_expired_idle() {
  return state_->close_expired_idle();
}

std::size_t Pool::waiting_count() const {
  std::lock_guard lock(state_->mutex);
  return state_->waiters.size();
}

}  // namespace tw::service::sql
