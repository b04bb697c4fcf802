/*
 * Drives pools over a keyed file in a temporary directory, with callers and statements on separate
 * thread pools. Bodies that block on a promise hold a connection for as long as a test needs, and
 * the tests spin on the pool's counters until a state is reached before taking the next step.
 * Connection age follows a clock the tests move by hand, while the acquire time-out runs on real
 * time. Temporary tables tell one connection from another.
 */
#include "service/sql/pool.h"

#include "service/sql/test_support.h"

#include <gtest/gtest.h>
#include <boost/asio/post.hpp>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace tw::service::sql {
namespace {

namespace asio = boost::asio;
using testing::start_on;
using testing::TempDir;

class PoolTest : public ::testing::Test {
 protected:
  ConnectOptions connect_options() const {
    ConnectOptions o;
    o.path = (dir_.path() / "p.db").string();
    o.create_if_missing = true;
    o.key = std::string(64, 'k');
    o.busy_timeout = std::chrono::milliseconds(0);
    return o;
  }
  // With a single connection, a held one forces the next caller into the queue. The clock reads
  // the fixture's now_, so a pool must not outlive the fixture. The idle limit of 10 minutes and
  // the lifetime of 30 keep their defaults, and the tests count on both.
  PoolOptions one_connection() {
    PoolOptions o;
    o.max_connections = 1;
    o.clock = [this] {
      return std::chrono::steady_clock::time_point(
          std::chrono::steady_clock::duration(now_.load()));
    };
    return o;
  }
  std::shared_ptr<Pool> open(PoolOptions options) {
    auto connect = connect_options();
    auto pool = tw::runtime::block_on(
        callers_, Pool::connect(connect, std::move(options), blocking_.get_executor()));
    EXPECT_TRUE(pool.has_value()) << pool.error().full_text();
    return pool ? *pool : nullptr;
  }
  void advance(std::chrono::minutes by) {
    now_ += std::chrono::duration_cast<std::chrono::steady_clock::duration>(by).count();
  }

  TempDir dir_{"pool"};
  // Atomic because the test thread moves it while the pool's threads may be reading it.
  std::atomic<std::chrono::steady_clock::rep> now_{
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::hours(1))
          .count()};
  // Declared last and so destroyed first: the threads are joined before the clock they read and
  // the directory go away.
  asio::thread_pool callers_{2};
  asio::thread_pool blocking_{2};
};

TEST_F(PoolTest, StatementsRunOnTheBlockingPool) {
  auto pool = open(one_connection());
  std::promise<std::thread::id> blocking_id;
  asio::post(blocking_, [&] { blocking_id.set_value(std::this_thread::get_id()); });
  const auto blocking_thread = blocking_id.get_future().get();
  // With one thread there is just one id a statement can report, and the probe posted below learns
  // it beforehand.
  asio::thread_pool one_blocking(1);
  auto connect = connect_options();
  auto single = *tw::runtime::block_on(
      callers_, Pool::connect(connect, one_connection(), one_blocking.get_executor()));
  std::promise<std::thread::id> ran_on;
  std::thread::id expected;
  asio::post(one_blocking, [&] { ran_on.set_value(std::this_thread::get_id()); });
  expected = ran_on.get_future().get();
  auto id = tw::runtime::block_on(
      callers_, single->run<std::thread::id>([](Connection&) -> Result<std::thread::id> {
        return std::this_thread::get_id();
      }));
  EXPECT_EQ(id.value(), expected);
  EXPECT_NE(blocking_thread, std::thread::id());
  tw::runtime::block_on(callers_, single->close());
}

TEST_F(PoolTest, WaitersAreServedInArrivalOrderAndTimeOut) {
  auto options = one_connection();
  auto pool = open(options);
  std::promise<void> release;
  auto released = release.get_future().share();
  auto holder = start_on(callers_, pool->run<int>([released](Connection&) -> Result<int> {
    released.wait();
    return 0;
  }));
  // The connection leaves the idle list when the holder's job is submitted. Without this wait a
  // later caller could take it first, and nobody would queue.
  while (pool->idle_count() != 0)
    std::this_thread::yield();

  std::mutex order_mutex;
  std::vector<int> order;
  std::vector<std::future<Result<int>>> waiting;
  for (int i = 0; i < 4; ++i) {
    waiting.push_back(start_on(callers_, pool->run<int>([&, i](Connection&) -> Result<int> {
      std::lock_guard lock(order_mutex);
      order.push_back(i);
      return i;
    })));
    // Two caller threads could submit in either order. Starting the next caller only once this one
    // is counted in the queue makes the arrival order 0, 1, 2, 3.
    while (pool->waiting_count() != static_cast<std::size_t>(i + 1))
      std::this_thread::yield();
  }
  release.set_value();
  ASSERT_TRUE(holder.get().has_value());
  for (auto& w : waiting)
    ASSERT_TRUE(w.get().has_value());
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));

  // With the connection held, a caller gives up after the acquire time-out.
  auto short_wait = one_connection();
  // The time-out is a real timer, so it fires after 1 ms although the injected clock stands still.
  short_wait.acquire_timeout = std::chrono::milliseconds(1);
  auto tight = open(short_wait);
  std::promise<void> let_go;
  auto gate = let_go.get_future().share();
  auto busy = start_on(callers_, tight->run<int>([gate](Connection&) -> Result<int> {
    gate.wait();
    return 0;
  }));
  while (tight->idle_count() != 0)
    std::this_thread::yield();
  // The holder waits for let_go, which is set only after this call returns, so the time-out is the
  // only way out of the queue.
  auto timed_out = tw::runtime::block_on(callers_, tight->execute(Query("SELECT 1")));
  let_go.set_value();
  ASSERT_FALSE(timed_out.has_value());
  EXPECT_TRUE(timed_out.error().is(kPoolTimedOut));
  EXPECT_EQ(timed_out.error().message(), "sql-pool-timed-out after=1ms");
  // A caller resumes only after its connection is idle again, so the statement below finds it free
  // and does not have to queue against the 1 ms limit.
  busy.get();
  EXPECT_TRUE(tw::runtime::block_on(callers_, tight->execute(Query("SELECT 1"))).has_value());
}

TEST_F(PoolTest, IdleAndOldConnectionsAreReplacedWithFreshOnes) {
  auto pool = open(one_connection());
  // A temporary table lives only as long as its connection: it shows which one answered.
  const auto mark = [&] {
    return tw::runtime::block_on(callers_,
                                 pool->execute(Query("CREATE TEMP TABLE IF NOT EXISTS mark (v)")));
  };
  // The lookup is itself a use of the connection, so it restarts the idle time even when it finds
  // nothing.
  const auto has_mark = [&] {
    return tw::runtime::block_on(
               callers_,
               pool->fetch_optional(Query("SELECT 1 FROM temp.sqlite_master WHERE name = 'mark'")))
        ->has_value();
  };
  ASSERT_TRUE(mark().has_value());
  advance(std::chrono::minutes(9));
  EXPECT_TRUE(has_mark());  // used within 10 minutes: the same connection
  // The lookup at minute 9 restarted the idle time, so at minute 19 it is exactly 10 minutes. The
  // limit is inclusive, and the connection is replaced.
  advance(std::chrono::minutes(10));
  EXPECT_FALSE(has_mark());  // idle 10 minutes: replaced
  auto fk = tw::runtime::block_on(callers_, pool->fetch_one(Query("PRAGMA foreign_keys")));
  EXPECT_EQ(fk->integer(0).value_or(0), 1);  // the new one ran the pragma batch

  ASSERT_TRUE(mark().has_value());
  // Steps of 8 minutes stay below the idle limit while the age grows to 8, 16 and 24. The next
  // step makes it 32, so only the lifetime can be what retires the connection.
  for (int i = 0; i < 3; ++i) {
    advance(std::chrono::minutes(8));
    EXPECT_TRUE(has_mark()) << i;  // busy, but not yet 30 minutes old
  }
  advance(std::chrono::minutes(8));
  EXPECT_FALSE(has_mark());  // retired at 30 minutes of age
  // The replacement takes over the slot of the connection it replaces, so the size does not
  // change.
  EXPECT_EQ(pool->size(), 1u);

  // The pool's timer closes a connection left idle, so an unused pool lets go of the file.
  ASSERT_TRUE(mark().has_value());
  advance(std::chrono::minutes(5));
  // Called directly, as the pool's own timer runs on real time and would not notice the moved
  // clock. At 5 idle minutes nothing is due; at 10 the connection goes.
  EXPECT_EQ(pool->close_expired_idle(), 0u);
  advance(std::chrono::minutes(5));
  EXPECT_EQ(pool->close_expired_idle(), 1u);
  // The closing is posted to the blocking pool and the slot is freed there, so the size drops some
  // time after the call has returned.
  while (pool->size() != 0)
    std::this_thread::yield();
  EXPECT_EQ(pool->idle_count(), 0u);
  EXPECT_FALSE(has_mark());
  EXPECT_EQ(pool->size(), 1u);
}

TEST_F(PoolTest, TheConnectionBackLastIsHandedOutFirst) {
  auto options = one_connection();
  options.max_connections = 2;
  auto pool = open(options);
  // Two connections at once: the first marks itself and comes back after the second.
  std::promise<void> second_back;
  auto second = second_back.get_future().share();
  auto first = start_on(callers_, pool->run<int>([second](Connection& c) -> Result<int> {
    TW_TRY(c.execute_batch("CREATE TEMP TABLE back_last (v)"));
    second.wait();
    return 0;
  }));
  while (pool->idle_count() != 0)
    std::this_thread::yield();
  // The first connection is held and the size is 1 of 2, so this statement opens the second one.
  // It is idle again before the call returns, which makes the marked connection the last one back.
  ASSERT_TRUE(tw::runtime::block_on(callers_, pool->execute(Query("SELECT 1"))).has_value());
  second_back.set_value();
  ASSERT_TRUE(first.get().has_value());
  while (pool->idle_count() != 2)
    std::this_thread::yield();
  EXPECT_EQ(pool->size(), 2u);

  // Each lookup puts the connection back at the end it was taken from, so the marked one answers
  // every time. Handing them out in turn would reach the unmarked one by the second round.
  for (int i = 0; i < 3; ++i) {
    auto marked = tw::runtime::block_on(
        callers_,
        pool->fetch_optional(Query("SELECT 1 FROM temp.sqlite_master WHERE name = 'back_last'")));
    ASSERT_TRUE(marked.has_value());
    EXPECT_TRUE(marked->has_value()) << i;
  }
}

TEST_F(PoolTest, CloseWaitsForConnectionsAndRefusesLaterWork) {
  auto pool = open(one_connection());
  std::promise<void> release;
  auto released = release.get_future().share();
  auto in_use = start_on(callers_, pool->run<int>([released](Connection&) -> Result<int> {
    released.wait();
    return 1;
  }));
  while (pool->idle_count() != 0)
    std::this_thread::yield();
  auto queued = start_on(callers_, pool->execute(Query("SELECT 1")));
  while (pool->waiting_count() != 1)
    std::this_thread::yield();

  auto closing = start_on(callers_, pool->close());
  // Close fails the queued caller at once, without waiting for the holder. Having this result also
  // proves that close has begun, which gives the check below its meaning.
  auto queued_result = queued.get();
  ASSERT_FALSE(queued_result.has_value());
  EXPECT_TRUE(queued_result.error().is(kPoolClosed));
  // A zero wait only polls: the held connection still counts in the size, so close cannot have
  // finished.
  EXPECT_EQ(closing.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  release.set_value();
  EXPECT_EQ(in_use.get().value_or(0), 1);
  closing.get();
  // The held connection was closed when its body ended instead of going back to the idle list.
  EXPECT_EQ(pool->size(), 0u);
  auto later = tw::runtime::block_on(callers_, pool->execute(Query("SELECT 1")));
  ASSERT_FALSE(later.has_value());
  EXPECT_EQ(later.error().message(), "sql-pool-closed");
}

// A caller's executor whose posts take a while to arrive, and which notes each post that
// arrives after the pool's close has returned: by then its owner may have destroyed it.
class LatePostExecutor {
 public:
  struct Watch {
    // Off during setup, so that only the posts made after the test turns it on are delayed and
    // counted.
    std::atomic<bool> slow{false};
    std::atomic<bool> close_returned{false};
    std::atomic<int> late{0};
  };
  LatePostExecutor(asio::thread_pool& pool, Watch& watch)
      : inner_(pool.get_executor()), watch_(&watch) {}

  // The two queries and the require below let any_io_executor wrap this class. Work is always
  // posted and never run inline, so the never-blocking form is the object itself.
  asio::execution_context& query(asio::execution::context_t) const noexcept {
    return asio::query(inner_, asio::execution::context);
  }
  static constexpr asio::execution::blocking_t query(asio::execution::blocking_t) {
    return asio::execution::blocking.never;
  }
  LatePostExecutor require(asio::execution::blocking_t::never_t) const { return *this; }
  // The delay comes before the check and holds up the posting thread. If the pool let close return
  // before posting a result, close would finish within those 50 ms and the post would count as
  // late.
  template <class F>
  void execute(F f) const {
    if (watch_->slow) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (watch_->close_returned) ++watch_->late;
    }
    asio::post(inner_, std::move(f));
  }
  friend bool operator==(const LatePostExecutor& a, const LatePostExecutor& b) noexcept {
    return a.watch_ == b.watch_;
  }

 private:
  asio::thread_pool::executor_type inner_;
  Watch* watch_;
};

TEST_F(PoolTest, CloseReturnsOnlyOnceEveryResultIsPostedToItsCaller) {
  auto pool = open(one_connection());
  LatePostExecutor::Watch watch;
  asio::thread_pool caller_threads(1);
  const asio::any_io_executor caller(LatePostExecutor(caller_threads, watch));
  std::promise<void> release;
  auto released = release.get_future().share();
  std::promise<void> started;
  // Runs on a thread of its own because block_on holds its thread until the result arrives, and
  // the test has to go on meanwhile.
  auto in_use = std::async(std::launch::async, [&] {
    return tw::runtime::block_on(caller, pool->run<int>([&](Connection&) -> Result<int> {
      started.set_value();
      released.wait();
      return 1;
    }));
  });
  started.get_future().wait();
  watch.slow = true;
  // Close is awaited on the plain caller pool, so its own return is not slowed. It races with the
  // release: whether the worker finds the pool closed or gives its connection back first, the
  // result has to be posted before close returns.
  auto closing = start_on(callers_, pool->close());
  release.set_value();
  closing.get();
  watch.close_returned = true;
  EXPECT_EQ(in_use.get().value_or(0), 1);
  EXPECT_EQ(watch.late.load(), 0) << "a result reached its caller after close returned";
}

TEST_F(PoolTest, ConnectFailsWhenTheFirstConnectionCannotOpen) {
  // Creates the file under the right key, so that the wrong key below meets existing pages instead
  // of starting a new database.
  ASSERT_NE(open(one_connection()), nullptr);
  auto wrong = connect_options();
  wrong.key = std::string(64, 'w');
  auto r = tw::runtime::block_on(callers_,
                                 Pool::connect(wrong, one_connection(), blocking_.get_executor()));
  ASSERT_FALSE(r.has_value());
  // Pages read with the wrong key do not form a valid database, so the failure is reported as a
  // corrupt file.
  EXPECT_TRUE(r.error().is(kDatabaseCorrupt)) << r.error().full_text();
}

}  // namespace
}  // namespace tw::service::sql
