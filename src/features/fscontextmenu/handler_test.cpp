/*
 * Checks the context-menu queue from both ends. The dispatch and start tests take the receiver out
 * of a handler and look at what the command lines put into the queue, without running the
 * consumer. The event-loop tests fill a queue, close it and run the real consumer to its end over
 * a recording intake, then compare the recorded hand-overs, analytics reports and errors shown to
 * the user. No test needs an app, so the handlers and the loop get an empty pointer.
 */
#include "features/fscontextmenu/handler.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "features/analytics/report.h"
#include "features/frontend_events/rust_error_event.h"
#include "lib/runtime/block_on.h"
#include "lib/runtime/runtime.h"

namespace tw::features::fscontextmenu {
namespace {

namespace asio = boost::asio;
namespace source = common::source;
using analytics::ScopedRecordingReports;
using frontend_events::RustFrontendError;
using frontend_events::ScopedRecordingRustErrors;
using ::testing::ElementsAre;

const std::string kSwitch = kLaunchSwitch;

// Takes what is waiting without blocking. It stops at the first attempt that yields no value, so
// an empty queue and a closed one look the same here.
std::vector<FsContextMenuEvent> drain(Receiver<FsContextMenuEvent>& rx) {
  std::vector<FsContextMenuEvent> out;
  for (auto r = rx.try_receive(); r.value; r = rx.try_receive())
    out.push_back(std::move(*r.value));
  return out;
}

// Uses a starter that keeps the receiver instead of running a loop. Call it once per handler: a
// second start does not call the starter, and there would be no receiver to return.
Receiver<FsContextMenuEvent> take_receiver(const Handler& handler) {
  std::optional<Receiver<FsContextMenuEvent>> rx;
  fs_context_menu_start(handler, [&](Receiver<FsContextMenuEvent> r) { rx.emplace(std::move(r)); });
  return std::move(*rx);
}

TEST(DispatchTest, OnlyACommandLineWithTheSwitchSendsAndItSendsExactlyOneEvent) {
  ScopedRecordingReports reports;
  const Handler handler = fs_context_menu_handler_new({});
  auto rx = take_receiver(handler);

  EXPECT_FALSE(fs_context_menu_dispatch_launch_args(handler, {"tw"}));
  // The action word alone is not enough; without the switch this is an ordinary launch.
  EXPECT_FALSE(fs_context_menu_dispatch_launch_args(handler, {"tw", "compress", "/a"}));
  EXPECT_TRUE(drain(rx).empty());

  EXPECT_TRUE(
      fs_context_menu_dispatch_launch_args(handler, {"tw", kSwitch, "compress", "/a", "/b"}));
  // The switch with nothing after it still sends an event, one that describes the error, and so
  // counts as handled.
  EXPECT_TRUE(fs_context_menu_dispatch_launch_args(handler, {"tw", kSwitch}));
  EXPECT_THAT(drain(rx), ElementsAre(FsContextMenuEvent(event::Compress{{"/a", "/b"}}),
                                     FsContextMenuEvent(event::LaunchArgsError{
                                         "windows-launch-args-missing-action"})));
  // Reporting a malformed request is the consumer's part.
  EXPECT_TRUE(reports.keys().empty());
}

// The loop queues /f0 to /f255, which fills all 256 places. The next event, /late, is the one
// lost: a full queue keeps what it has and refuses the newcomer.
TEST(DispatchTest, AFullQueueDropsTheEventWithoutAReportAndTheLaunchStillCountsAsHandled) {
  ScopedRecordingReports reports;
  const Handler handler = fs_context_menu_handler_new({});
  auto rx = take_receiver(handler);
  for (std::size_t i = 0; i < kEventCapacity; ++i)
    ASSERT_TRUE(fs_context_menu_dispatch_launch_args(
        handler, {"tw", kSwitch, "open-files", "/f" + std::to_string(i)}));
  EXPECT_TRUE(fs_context_menu_dispatch_launch_args(handler, {"tw", kSwitch, "compress", "/late"}));
  const auto queued = drain(rx);
  ASSERT_EQ(queued.size(), kEventCapacity);
  EXPECT_EQ(queued.back(), FsContextMenuEvent(event::OpenFiles{{"/f255"}}));
  EXPECT_TRUE(reports.keys().empty());

  // With the consumer gone the answer is the same.
  rx = Receiver<FsContextMenuEvent>();
  // Assigning an empty receiver destroyed the old one, so this send meets a closed queue rather
  // than a full one.
  EXPECT_TRUE(fs_context_menu_dispatch_launch_args(handler, {"tw", kSwitch, "compress", "/x"}));
  EXPECT_TRUE(reports.keys().empty());
}

TEST(StartTest, TheReceiverIsHandedOverOnceAndASecondStartStartsNothing) {
  const Handler handler = fs_context_menu_handler_new({});
  int started = 0;
  // Keeps the receiver alive after the starter returns, so the queue is still open for the
  // dispatch at the end.
  std::optional<Receiver<FsContextMenuEvent>> rx;
  const LoopStarter start = [&](Receiver<FsContextMenuEvent> r) {
    ++started;
    rx.emplace(std::move(r));
  };
  fs_context_menu_start(handler, start);
  fs_context_menu_start(handler, start);
  EXPECT_EQ(started, 1);
  // The copy registered elsewhere shares the emptied slot.
  const Handler copy = handler;
  // Copying the handler copies the pointer to its state, not the state itself, so the copy finds
  // the slot already empty.
  fs_context_menu_start(copy, start);
  EXPECT_EQ(started, 1);
  ASSERT_TRUE(fs_context_menu_dispatch_launch_args(copy, {"tw", kSwitch, "compress", "/a"}));
  // The event sent through the copy arrives at the receiver taken through the first handler: both
  // feed one queue.
  EXPECT_EQ(drain(*rx).size(), 1u);
}

struct Call {
  std::vector<mf::InputFile> items;
  mf::MediaFileSource source;
  mf::NewFilesMode mode;
};

// Records each hand-over; each takes a few milliseconds, so that overlapping ones would show.
class RecordingMediaFiles final : public mf::Intake {
 public:
  asio::awaitable<std::expected<std::vector<mf::InputFile>, std::string>> check(
      std::vector<mf::ProcessFilesRequestItem>) override {
    co_return std::vector<mf::InputFile>{};
  }
  asio::awaitable<Result<std::map<std::string, mf::FileAddStatus>>> hand_over(
      std::vector<mf::InputFile> items, mf::MediaFileSource from, mf::NewFilesMode mode) override {
    // Counted before the wait and released after it, so a second hand-over begun during those 5 ms
    // would raise the maximum to 2.
    const int now = ++in_flight;
    max_in_flight = std::max(max_in_flight.load(), now);
    asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(5));
    co_await timer.async_wait(asio::use_awaitable);
    // Worked out before the items are moved into the recorded call; afterwards the path would no
    // longer be there to test.
    const bool failing = !items.empty() && items.front().absolute_path.starts_with("/fail");
    {
      // The lock covers only the append and is never held across a suspension.
      std::lock_guard lock(mutex);
      calls.push_back(Call{std::move(items), std::move(from), mode});
    }
    --in_flight;
    // A failing hand-over has been recorded by now, so tests find it in `calls` too.
    if (failing)
      co_return fail(Error("media-files-handler-test-failure").context("handle-new-files"));
    co_return std::map<std::string, mf::FileAddStatus>{};
  }
  std::mutex mutex;
  std::vector<Call> calls;
  std::atomic<int> in_flight{0};
  std::atomic<int> max_in_flight{0};
};

// Each test gets its own runtime, intake and recorders, so calls and reports do not carry over.
class EventLoopTest : public ::testing::Test {
 protected:
  // Runs the consumer over `events` until the queue is closed.
  void consume(std::vector<FsContextMenuEvent> events) {
    // All events are queued before the consumer starts, so a test may pass at most kEventCapacity
    // of them; one more would fail the send check.
    auto [tx, rx] = make_channel<FsContextMenuEvent>(kEventCapacity);
    for (auto& e : events)
      ASSERT_EQ(tx.try_send(std::move(e)), SendStatus::kOk);
    // Dropping the only sender closes the queue. The consumer still works through what is waiting
    // and then returns; with the sender alive it would wait for more and block_on would never
    // finish.
    tx = Sender<FsContextMenuEvent>();
    // Passing the recording intake spares the consumer the lookup in an app, which does not exist
    // here.
    runtime::block_on(rt_.executor(), fs_context_menu_event_loop({}, std::move(rx), media_files_));
  }
  runtime::Runtime rt_{{.worker_threads = 2}};
  std::shared_ptr<RecordingMediaFiles> media_files_ = std::make_shared<RecordingMediaFiles>();
  ScopedRecordingReports reports_;
  ScopedRecordingRustErrors shown_;
};

TEST_F(EventLoopTest, EachActionReachesTheMediaFileHandlerWithItsSourceItsStartAndItsParameters) {
  // The second path begins with a space on purpose: it must arrive unchanged, because a leading
  // space can be part of a file name.
  consume({event::OpenFiles{{"/a/1.mp4", " /a/2.mp4"}}, event::Compress{{"/b/1.png"}},
           event::CompressHere{{"/c/1.mp4", "/d/2.mp4"}}});
  ASSERT_EQ(media_files_->calls.size(), 3u);
  const auto& open = media_files_->calls[0];
  EXPECT_EQ(open.items, (std::vector<mf::InputFile>{{.absolute_path = "/a/1.mp4"},
                                                    {.absolute_path = " /a/2.mp4"}}));
  EXPECT_EQ(open.source, mf::MediaFileSource(source::FsContextMenuAddFiles{}));
  // Opening files only adds them; both compress actions also start processing if it is idle.
  EXPECT_EQ(open.mode, mf::NewFilesMode::just_add);

  const auto& compress = media_files_->calls[1];
  EXPECT_EQ(compress.items, (std::vector<mf::InputFile>{{.absolute_path = "/b/1.png"}}));
  EXPECT_EQ(compress.source, mf::MediaFileSource(source::FsContextMenuCompress{}));
  EXPECT_EQ(compress.mode, mf::NewFilesMode::trigger_if_idle);

  const auto& here = media_files_->calls[2];
  // The comparison covers the whole parameter set, so any further field filled in by the consumer
  // would fail it.
  const mf::CurrentFileParams only_directory{.output_directory =
                                                 common::OutputFileDirectoryParams::SameAsInput{}};
  EXPECT_EQ(here.items,
            (std::vector<mf::InputFile>{{.absolute_path = "/c/1.mp4", .params = only_directory},
                                        {.absolute_path = "/d/2.mp4", .params = only_directory}}));
  EXPECT_EQ(here.source, mf::MediaFileSource(source::FsContextMenuCompressHere{}));
  EXPECT_EQ(here.mode, mf::NewFilesMode::trigger_if_idle);

  EXPECT_TRUE(reports_.keys().empty());
  EXPECT_TRUE(shown_.events().empty());
}

TEST_F(EventLoopTest, AMalformedRequestIsOneAnalyticsReportCarryingItsMessageAndNothingElse) {
  consume({event::LaunchArgsError{"windows-launch-args-unknown-action action=zip"}});
  EXPECT_TRUE(media_files_->calls.empty());
  ASSERT_THAT(reports_.keys(), ElementsAre(kEventErrorKey));
  // Exactly one cause: the message goes out as it came, with no context wrapped around it.
  EXPECT_THAT(reports_.reports()[0].causes,
              ElementsAre("windows-launch-args-unknown-action action=zip"));
  EXPECT_TRUE(shown_.events().empty());
}

TEST_F(EventLoopTest, AFailedHandOverIsReportedAndShownUnderItsActionsKeyAndTheNextEventGoesOn) {
  // Paths starting with /fail make the intake fail, one for each action. The last event succeeds
  // and shows that three failures in a row do not end the loop.
  consume({event::OpenFiles{{"/fail/1"}}, event::Compress{{"/fail/2"}},
           event::CompressHere{{"/fail/3"}}, event::Compress{{"/ok"}}});
  ASSERT_EQ(media_files_->calls.size(), 4u);
  EXPECT_EQ(media_files_->calls[3].items.front().absolute_path, "/ok");
  EXPECT_THAT(reports_.keys(),
              ElementsAre(kOpenFilesErrorKey, kCompressErrorKey, kCompressHereErrorKey));
  // Causes are listed from the outermost context to the original error.
  for (const auto& r : reports_.reports())
    EXPECT_THAT(r.causes, ElementsAre("handle-new-files", "media-files-handler-test-failure"));
  // Builds the same error chain again, so the expected details follow the debug text's format
  // instead of repeating it.
  const std::string details =
      Error("media-files-handler-test-failure").context("handle-new-files").debug_text();
  EXPECT_THAT(shown_.events(), ElementsAre(RustFrontendError{kOpenFilesErrorKey, details},
                                           RustFrontendError{kCompressErrorKey, details},
                                           RustFrontendError{kCompressHereErrorKey, details}));
}

TEST_F(EventLoopTest, HandOversRunOneAfterAnotherInArrivalOrder) {
  std::vector<FsContextMenuEvent> events;
  for (int i = 0; i < 6; ++i)
    events.push_back(event::Compress{{"/f" + std::to_string(i)}});
  consume(std::move(events));
  ASSERT_EQ(media_files_->calls.size(), 6u);
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ(media_files_->calls[i].items.front().absolute_path, "/f" + std::to_string(i));
  // All six events were waiting from the start, so a consumer that did not await each hand-over
  // would have overlapped them.
  EXPECT_EQ(media_files_->max_in_flight.load(), 1);
}

}  // namespace
}  // namespace tw::features::fscontextmenu
