/*
 * Exercises Sender and Receiver pairs with calls on one thread, blocking calls across plain
 * threads, and awaited calls in coroutines. The channel closes for the receiver once the last
 * Sender copy is destroyed, so tests drop an end by moving it into a block-local variable that
 * dies at the brace. A loop that receives until closing would hang if a test kept a spare Sender
 * alive. Tests on an io_context advance it in steps, so that they can look at a coroutine while it
 * is still suspended.
 */
#include "utils/channel.h"

#include "lib/runtime/block_on.h"
#include "lib/runtime/spawn_reported.h"

#include <gtest/gtest.h>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>

#include <future>
#include <thread>

namespace tw {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

TEST(ChannelTest, TryReceiveTellsValueEmptyAndClosedApart) {
  auto [tx, rx] = make_channel<int>(2);
  EXPECT_EQ(rx.try_receive().status, ReceiveStatus::kEmpty);
  EXPECT_EQ(tx.try_send(1), SendStatus::kOk);
  EXPECT_EQ(tx.try_send(2), SendStatus::kOk);
  // The refused 3 is not stored: the receives below yield 1, then 2, then kEmpty.
  EXPECT_EQ(tx.try_send(3), SendStatus::kFull);
  auto copy = tx;  // a second counted sender keeps the channel open
  { auto gone = std::move(tx); }
  auto first = rx.try_receive();
  EXPECT_EQ(first.status, ReceiveStatus::kValue);
  EXPECT_EQ(first.value, 1);
  EXPECT_EQ(rx.try_receive().value, 2);
  EXPECT_EQ(rx.try_receive().status, ReceiveStatus::kEmpty);
  { auto last = std::move(copy); }
  EXPECT_EQ(rx.try_receive().status, ReceiveStatus::kClosed);
}

TEST(ChannelTest, ValuesQueuedBeforeTheLastSenderLeftAreStillDelivered) {
  auto [tx, rx] = make_unbounded_channel<int>();
  for (int i = 0; i < 100; ++i)
    ASSERT_EQ(tx.try_send(i), SendStatus::kOk);
  { auto gone = std::move(tx); }
  // receive() can block, but with the sender gone it drains 0 to 99 and then returns nullopt
  // instead of waiting.
  for (int i = 0; i < 100; ++i)
    EXPECT_EQ(rx.receive(), i);
  EXPECT_EQ(rx.receive(), std::nullopt);
}

TEST(ChannelTest, SendFailsOnceTheReceiverIsGone) {
  auto [tx, rx] = make_channel<int>(1);
  EXPECT_FALSE(tx.is_closed());
  { auto gone = std::move(rx); }
  EXPECT_TRUE(tx.is_closed());
  EXPECT_EQ(tx.try_send(1), SendStatus::kClosed);
  EXPECT_FALSE(tx.send(1));
}

TEST(ChannelTest, BlockedSenderWakesWhenTheReceiverLeaves) {
  auto [tx, rx] = make_channel<int>(1);
  // Takes the single slot, so that send(2) on the thread has to wait.
  ASSERT_TRUE(tx.send(1));
  // -1 while the send has not returned, 0 when it was refused, 1 when it was accepted.
  std::atomic<int> result{-1};
  std::thread t([&, tx = std::move(tx)]() mutable { result = tx.send(2) ? 1 : 0; });
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(result, -1);
  // This releases the waiting sender, so it has to come before join(), which would otherwise never
  // return.
  rx.close();
  t.join();
  EXPECT_EQ(result, 0);
}

TEST(ChannelTest, PlainThreadsPassEveryValueInOrderThroughABoundedChannel) {
  auto [tx, rx] = make_channel<int>(1);
  // The thread's lambda owns the only Sender; its destruction when the thread ends is what stops
  // the receive loop below.
  std::thread producer([tx = std::move(tx)]() mutable {
    for (int i = 0; i < 1000; ++i)
      tx.send(i);
  });
  int expected = 0;
  while (auto v = rx.receive())
    EXPECT_EQ(*v, expected++);
  producer.join();
  EXPECT_EQ(expected, 1000);
}

TEST(ChannelTest, ReceiveForTimesOutAsEmpty) {
  auto [tx, rx] = make_channel<int>(1);
  // tx is still alive here, so the timeout is reported as kEmpty and not as kClosed.
  EXPECT_EQ(rx.receive_for(5ms).status, ReceiveStatus::kEmpty);
}

// Takes the Sender by value, so that the coroutine frame holds its own counted copy until it
// finishes. Each value carries its producer and position: p = 1 and i = 7 give 1007.
asio::awaitable<void> produce(Sender<int> tx, int p) {
  for (int i = 0; i < 200; ++i)
    co_await tx.async_send(p * 1000 + i);
}

TEST(ChannelTest, CoroutinesSendAndReceiveAcrossThreads) {
  asio::thread_pool pool(4);
  auto [tx, rx] = make_channel<int>(1);
  // Two coroutine producers on the pool, a coroutine consumer; the channel closes when both end.
  for (int p = 0; p < 2; ++p)
    runtime::spawn_reported(pool.get_executor(), produce(tx, p), "channel-test-produce-failed");
  { auto gone = std::move(tx); }
  // The captured rx lives in the lambda object, not in the coroutine frame, so consume must
  // outlive the awaitable it returns; block_on waits while it is in scope.
  auto consume = [rx = std::move(rx)]() mutable -> asio::awaitable<std::vector<int>> {
    std::vector<int> got;
    while (auto v = co_await rx.async_receive())
      got.push_back(*v);
    co_return got;
  };
  const auto got = runtime::block_on(pool.get_executor(), consume());
  pool.join();
  ASSERT_EQ(got.size(), 400u);
  // Each producer's values arrive in its own order.
  int last[2] = {-1, -1};
  for (int v : got) {
    // 1007 is split back into producer 1 and position 7, which must exceed the last position seen
    // from producer 1. Values of the two producers may interleave freely.
    EXPECT_GT(v % 1000, last[v / 1000]);
    last[v / 1000] = v % 1000;
  }
}

TEST(ChannelTest, ABatchGoesInWholeOnceThereIsRoomAndKeepsTheChannelFullUntilTaken) {
  asio::io_context io;
  auto [tx, rx] = make_channel<int>(1);
  ASSERT_EQ(tx.try_send(0), SendStatus::kOk);
  std::optional<bool> sent;
  std::vector<int> batch = {1, 2, 3};
  auto send = [&]() -> asio::awaitable<void> { sent = co_await tx.async_send_all(batch); };
  runtime::spawn_reported(io.get_executor(), send(), "channel-test-send-all-failed");
  io.run_for(10ms);
  EXPECT_FALSE(sent.has_value());  // full: the batch waits
  EXPECT_EQ(rx.try_receive().value, 0);
  // A run that ends for lack of work leaves the io_context stopped, and a later run would return
  // at once without restart().
  io.restart();
  io.run_for(10ms);
  EXPECT_EQ(sent, true);
  // An accepted batch is taken out of the caller's vector.
  EXPECT_TRUE(batch.empty());
  std::vector<int> got;
  // All three values went in together although the capacity is 1, so 3, 2 and then 1 are held, and
  // the try_send before each take is refused.
  for (int expected_full = 3; expected_full > 0; --expected_full) {
    EXPECT_EQ(tx.try_send(9), SendStatus::kFull) << expected_full;
    got.push_back(*rx.try_receive().value);
  }
  EXPECT_EQ(got, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(tx.try_send(4), SendStatus::kOk);
  EXPECT_EQ(rx.try_receive().value, 4);
}

TEST(ChannelTest, BatchesAndSingleValuesFromOneSenderKeepTheirOrder) {
  asio::io_context io;
  // The values 1 to 4 can fill the capacity of 4, so the batch 5, 6 may have to wait; the loop
  // below therefore alternates between running the sender and draining.
  auto [tx, rx] = make_channel<int>(4);
  std::vector<int> first = {1, 2, 3}, second = {5, 6};
  auto send = [&]() -> asio::awaitable<void> {
    // Into an empty channel, then behind a queued value, then a value behind a batch.
    EXPECT_TRUE(co_await tx.async_send_all(first));
    EXPECT_TRUE(co_await tx.async_send(4));
    EXPECT_TRUE(co_await tx.async_send_all(second));
    EXPECT_TRUE(co_await tx.async_send(7));
  };
  runtime::spawn_reported(io.get_executor(), send(), "channel-test-send-all-failed");
  std::vector<int> got;
  while (got.size() < 7) {
    io.run_for(1ms);
    io.restart();
    while (auto v = rx.try_receive().value)
      got.push_back(*v);
  }
  EXPECT_EQ(got, (std::vector<int>{1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(rx.try_receive().status, ReceiveStatus::kEmpty);
}

TEST(ChannelTest, ReceiveAllTakesWhatIsHeldInOrderAndWaitsOnlyWhenNothingIs) {
  asio::io_context io;
  auto [tx, rx] = make_channel<int>(4);
  std::vector<int> batch = {1, 2, 3};
  std::vector<std::vector<int>> takes;
  std::optional<bool> last;
  auto consume = [&]() -> asio::awaitable<void> {
    // The rest of a batch partly handed out, then a value queued behind it.
    EXPECT_TRUE(co_await tx.async_send_all(batch));
    EXPECT_EQ(rx.try_receive().value, 1);
    EXPECT_TRUE(co_await tx.async_send(4));
    std::vector<int> all;
    EXPECT_TRUE(co_await rx.async_receive_all(all));
    takes.push_back(all);
    // Nothing held: waits for the next send.
    EXPECT_TRUE(co_await rx.async_receive_all(all));
    takes.push_back(all);
    last = co_await rx.async_receive_all(all);
    takes.push_back(all);
  };
  runtime::spawn_reported(io.get_executor(), consume(), "channel-test-receive-all-failed");
  // poll() runs what is ready and returns without waiting, which leaves consume suspended in its
  // second async_receive_all.
  io.poll();
  io.restart();
  ASSERT_EQ(takes.size(), 1u);
  // 1 was already handed out singly, so the rest of the batch and the 4 queued behind it come in
  // one take.
  EXPECT_EQ(takes[0], (std::vector<int>{2, 3, 4}));
  EXPECT_EQ(tx.try_send(5), SendStatus::kOk);
  io.poll();
  io.restart();
  ASSERT_EQ(takes.size(), 2u);
  EXPECT_EQ(takes[1], (std::vector<int>{5}));
  // Unset means that the third receive is still waiting; false would mean that it saw the channel
  // close.
  EXPECT_FALSE(last.has_value());
  { auto gone = std::move(tx); }
  io.run();
  EXPECT_EQ(last, false);
  // The vector still held 5 from the take before, so the failing call must have emptied it.
  EXPECT_EQ(takes.back(), std::vector<int>{});
}

// Batch senders and a single-value sender on a pool of threads, for a small and a larger
// capacity, and for a consumer taking values one at a time, all at once, or both by turns:
// nothing is lost, and each sender's values arrive in its own order.
TEST(ChannelTest, BatchSendersAcrossThreadsLoseNothingAndKeepEachOrder) {
  enum class Take { kOne, kAll, kByTurns };
  for (auto [capacity, take] : {std::pair{1u, Take::kOne},
                                {4u, Take::kOne},
                                {1u, Take::kAll},
                                {4u, Take::kAll},
                                {1u, Take::kByTurns},
                                {4u, Take::kByTurns}}) {
    SCOPED_TRACE(testing::Message() << capacity << " " << static_cast<int>(take));
    asio::thread_pool pool(4);
    auto [tx, rx] = make_channel<int>(capacity);
    // Captures nothing and takes the Sender as a parameter, so the coroutine frame owns all that
    // it uses.
    auto batches = [](Sender<int> tx, int p) -> asio::awaitable<void> {
      std::vector<int> batch;
      for (int i = 0; i < 2000;) {
        // The batch sizes repeat 1, 2, 4: i = 0 gives one value, i = 1 two, i = 3 four, and i = 7
        // starts again with one. The second condition cuts the last batch off at 2000.
        for (int n = 1 + i % 7; n > 0 && i < 2000; --n)
          batch.push_back(p * 10000 + i++);
        // The vector comes back empty from an accepted send, so the next round fills it without a
        // clear().
        co_await tx.async_send_all(batch);
      }
    };
    runtime::spawn_reported(pool.get_executor(), batches(tx, 0), "channel-test-produce-failed");
    runtime::spawn_reported(pool.get_executor(), batches(tx, 1), "channel-test-produce-failed");
    auto singles = [](Sender<int> tx) -> asio::awaitable<void> {
      for (int i = 0; i < 200; ++i)
        co_await tx.async_send(20000 + i);
    };
    runtime::spawn_reported(pool.get_executor(), singles(tx), "channel-test-produce-failed");
    { auto gone = std::move(tx); }
    auto consume = [rx = std::move(rx), take]() mutable -> asio::awaitable<std::vector<int>> {
      std::vector<int> got, all;
      for (int turn = 0;; ++turn) {
        // By turns, even turns take one value and odd turns take all that is held.
        const bool one = take == Take::kOne || (take == Take::kByTurns && turn % 2 == 0);
        if (one) {
          auto v = co_await rx.async_receive();
          if (!v) break;
          got.push_back(*v);
        } else {
          if (!co_await rx.async_receive_all(all)) break;
          // A true result promises at least one value, so a wake-up with nothing to hand over
          // would fail here.
          EXPECT_FALSE(all.empty());
          got.insert(got.end(), all.begin(), all.end());
        }
      }
      co_return got;
    };
    const auto got = runtime::block_on(pool.get_executor(), consume());
    pool.join();
    // Two batch senders with 2000 values each and 200 single values.
    ASSERT_EQ(got.size(), 4200u);
    int last[3] = {-1, -1, -1};
    for (int v : got) {
      // Stricter than rising order: each value must directly follow its sender's previous one, so
      // a gap or a repeat fails. 20005 belongs to sender 2 and is accepted only after 20004.
      ASSERT_EQ(v % 10000, last[v / 10000] + 1);
      last[v / 10000] = v % 10000;
    }
  }
}

TEST(ChannelTest, CoroutineSenderSeesTheReceiverLeave) {
  asio::io_context io;
  auto [tx, rx] = make_channel<int>(1);
  ASSERT_EQ(tx.try_send(0), SendStatus::kOk);
  std::optional<bool> sent;
  // tx moves into the lambda object while sent is captured by reference, so both send and sent
  // have to stay in scope until io.run() returns.
  auto send = [&, tx = std::move(tx)]() mutable -> asio::awaitable<void> {
    sent = co_await tx.async_send(1);
  };
  runtime::spawn_reported(io.get_executor(), send(), "channel-test-send-failed");
  io.run_for(10ms);
  EXPECT_FALSE(sent.has_value());
  io.restart();
  rx.close();
  io.run();
  // The optional tells a refused send (false) from one that never finished (unset).
  EXPECT_EQ(sent, false);
}

}  // namespace
}  // namespace tw

namespace tw {
namespace {

TEST(ChannelTest, ACancelledReceiveLosesNoValueAndLeavesTheChannelUsable) {
  using namespace boost::asio::experimental::awaitable_operators;
  auto [tx, rx] = make_channel<int>(1);
  std::vector<std::string> log;
  auto receive_twice = [&]() -> asio::awaitable<void> {
    asio::steady_timer timer(co_await asio::this_coro::executor, 5ms);
    // The timer wins: the receive is cancelled while nothing was sent.
    auto first = co_await (rx.async_receive() || timer.async_wait(asio::use_awaitable));
    // Index 0 is the receive and 1 the timer. The || operator cancels the loser and waits for it
    // to end, so no receive is pending when 7 is sent.
    log.push_back(first.index() == 1 ? "timer" : "value");
    // A value sent after the cancellation reaches the next receive.
    EXPECT_EQ(tx.try_send(7), SendStatus::kOk);
    auto second = co_await rx.async_receive();
    // A channel that closed instead would show up in the log as "got -1".
    log.push_back("got " + std::to_string(second.value_or(-1)));
  };
  runtime::block_on(receive_twice());
  EXPECT_EQ(log, (std::vector<std::string>{"timer", "got 7"}));
}

}  // namespace
}  // namespace tw
