// The hook thread with its mouse-hook procedure on the headless desktop, and the worker between
// the hook's events, the probe's reports and the pop-over's drag events.
#include "features/dragndrop/windows/drag_threads.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "features/dragndrop/windows/ole_probe.h"
#include "support/wait_until.h"
#include "utils/panic_hook.h"
#include "utils/thread_name.h"

namespace tw::features::dragndrop::windows {
namespace drag_threads_test {
namespace {

namespace dragdrop = platform::dragdrop;
namespace msgloop = platform::msgloop;
using dragdrop::Point;
using Kind = DragHookEvent::Kind;

constexpr std::uint32_t kOtherProcess = 4242;

struct HookThread {
  explicit HookThread(dragdrop::Desktop& desktop) : messages(&desktop.messages()) {
    auto [events_tx, events_rx] = make_unbounded_channel<DragHookEvent>();
    auto [start_tx, start_rx] = make_unbounded_channel<HookStartReport>();
    auto [done_tx, done_rx] = make_unbounded_channel<ThreadDone>();
    events = std::move(events_rx);
    done = std::move(done_rx);
    thread = std::thread([&desktop, e = std::move(events_tx), s = std::move(start_tx),
                          d = std::move(done_tx)]() mutable {
      windows_dragndrop_hook_thread_main(desktop, std::move(e), std::move(s), std::move(d));
    });
    start = *start_rx.receive();
  }
  ~HookThread() {
    if (start) (void)messages->post_thread_message(*start, msgloop::kQuit);
    thread.join();
  }
  std::vector<DragHookEvent> drain() {
    std::vector<DragHookEvent> out;
    for (auto r = events.try_receive(); r.status == ReceiveStatus::kValue; r = events.try_receive())
      out.push_back(*r.value);
    return out;
  }

  msgloop::MessageSystem* messages = nullptr;
  Receiver<DragHookEvent> events;
  Receiver<ThreadDone> done;
  HookStartReport start = fail("not started");
  std::thread thread;
};

class DragHookTest : public ::testing::Test {
 protected:
  DragHookTest() {
    EXPECT_TRUE(messages_->register_class({.name = "Plain", .procedure = nullptr}));
    messages_->attach_thread();
    own_ = *messages_->create_window(
        "Plain", {.x = 500, .y = 500, .width = 100, .height = 100, .shown = true});
    other_ = desktop_.place_window({0, 0, 400, 400}, kOtherProcess);
    child_of_own_ = desktop_.place_window({700, 700, 20, 20}, kOtherProcess, own_);
  }
  ~DragHookTest() override { messages_->detach_thread(); }

  std::shared_ptr<msgloop::MessageSystem> messages_ =
      std::make_shared<msgloop::MessageSystem>(nullptr);
  dragdrop::Desktop desktop_{messages_};
  msgloop::WindowId own_ = 0;
  dragdrop::ScreenWindow other_ = 0;
  dragdrop::ScreenWindow child_of_own_ = 0;
};

TEST_F(DragHookTest, TheHookSendsADragBegunOutsideTheProgramAndPassesEveryMessageOn) {
  struct Case {
    const char* name;
    int distance;  // both axes
    std::vector<std::function<void(dragdrop::Desktop&)>> input;
    std::vector<DragHookEvent> events;
  };
  using D = dragdrop::Desktop&;
  const auto press = [](Point p) { return [p](D d) { d.mouse_press(p); }; };
  const auto move = [](Point p) { return [p](D d) { d.mouse_move(p); }; };
  const auto release = [](D d) { d.mouse_release(); };
  const Case cases[] = {
      {"press on the program's window",
       4,
       {press({550, 550}), move({600, 600}), move({650, 650}), release},
       {}},
      {"press on a child of the program's window",
       4,
       {press({705, 705}), move({760, 760}), release},
       {}},
      {"press on another program's window",
       4,
       {press({100, 100}), move({110, 100}), release},
       {{Kind::kStarted, {110, 100}}, {Kind::kEnded, {}}}},
      {"press where no window lies",
       4,
       {press({1000, 1000}), move({1000, 1010}), release},
       {{Kind::kStarted, {1000, 1010}}, {Kind::kEnded, {}}}},
      {"distance 2 counts as 4: 3 pixels", 2, {press({100, 100}), move({103, 103}), release}, {}},
      {"distance 2 counts as 4: 4 pixels across",
       2,
       {press({100, 100}), move({104, 100}), release},
       {{Kind::kStarted, {104, 100}}, {Kind::kEnded, {}}}},
      {"distance 2 counts as 4: 4 pixels down",
       2,
       {press({100, 100}), move({100, 96}), release},
       {{Kind::kStarted, {100, 96}}, {Kind::kEnded, {}}}},
      {"distance 10: 9 pixels", 10, {press({100, 100}), move({109, 91}), release}, {}},
      {"distance 10: 10 pixels",
       10,
       {press({100, 100}), move({110, 100}), release},
       {{Kind::kStarted, {110, 100}}, {Kind::kEnded, {}}}},
      {"moves count from the last reported point",
       4,
       {press({100, 100}), move({104, 100}), move({106, 100}), move({107, 102}), move({108, 100}),
        release},
       {{Kind::kStarted, {104, 100}}, {Kind::kMoved, {108, 100}}, {Kind::kEnded, {}}}},
      {"a release before the first qualifying move",
       4,
       {press({100, 100}), move({101, 101}), release, move({200, 200})},
       {}},
      {"a press on the program after a drag elsewhere",
       4,
       {press({100, 100}), move({120, 100}), release, press({550, 550}), move({600, 600}), release},
       {{Kind::kStarted, {120, 100}}, {Kind::kEnded, {}}}},
  };
  HookThread hook(desktop_);
  ASSERT_TRUE(hook.start) << hook.start.error().full_text();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    desktop_.set_drag_distance(c.distance, c.distance);
    for (const auto& step : c.input)
      step(desktop_);
    EXPECT_EQ(hook.drain(), c.events);
  }
  const auto [calls, passed_on] = desktop_.hook_calls_passed_on();
  EXPECT_GT(calls, 0u);
  EXPECT_EQ(passed_on, calls);
}

TEST_F(DragHookTest, TheSlotHasOneOwnerAtATimeAndARefusedInstallLeavesItEmpty) {
  {
    HookThread first(desktop_);
    ASSERT_TRUE(first.start);
    EXPECT_TRUE(drag_hook_shared_state_installed());
    {
      HookThread second(desktop_);
      ASSERT_FALSE(second.start);
      EXPECT_EQ(second.start.error().chain(),
                std::vector<std::string>{"windows-dragndrop-hook-shared-state-already-installed"});
      // The second thread ended at once and said so.
      EXPECT_EQ(second.done.receive_for(std::chrono::seconds(20)).status, ReceiveStatus::kValue);
    }
    // No token of a thread that owns nothing clears the slot.
    ASSERT_TRUE(windows_dragndrop_hook_shared_state_clear(0));
    ASSERT_TRUE(windows_dragndrop_hook_shared_state_clear(~std::uint64_t{0}));
    EXPECT_TRUE(drag_hook_shared_state_installed());
    EXPECT_EQ(desktop_.mouse_hook_threads(), std::vector<std::uint32_t>{*first.start});
  }
  // The owner's end cleared the slot, removed its hook and closed the event channel.
  EXPECT_FALSE(drag_hook_shared_state_installed());
  EXPECT_TRUE(desktop_.mouse_hook_threads().empty());

  desktop_.fail_next_mouse_hook_install("Access is denied.");
  HookThread refused(desktop_);
  ASSERT_FALSE(refused.start);
  EXPECT_EQ(refused.start.error().chain(),
            std::vector<std::string>{"windows-dragndrop-hook-install: Access is denied."});
  EXPECT_FALSE(drag_hook_shared_state_installed());
  EXPECT_EQ(refused.events.try_receive().status, ReceiveStatus::kClosed);
}

// A worker between test-held channels, its probe window on a thread that records what reaches it.
class WorkerHarness {
 public:
  WorkerHarness() {
    EXPECT_TRUE(messages_->register_class(
        {.name = "Recorder", .procedure = [this](msgloop::WindowId, const msgloop::Message& m) {
           std::lock_guard lock(mutex_);
           seen_.push_back(m);
           return std::intptr_t{0};
         }}));
    std::promise<msgloop::WindowId> created;
    auto window = created.get_future();
    window_thread_ = std::thread([this, &created] {
      messages_->attach_thread();
      created.set_value(*messages_->create_window("Recorder", {}));
      msgloop::Message m;
      while (messages_->get_message(m))
        (void)messages_->dispatch_message(m);
      messages_->detach_thread();
    });
    probe_ = window.get();
    auto [hook_tx, hook_rx] = make_unbounded_channel<DragHookEvent>();
    auto [probe_tx, probe_rx] = make_unbounded_channel<ProbeReport>();
    auto [drag_tx, drag_rx] = make_channel<ProbeReport>(32);
    auto [done_tx, done_rx] = make_unbounded_channel<ThreadDone>();
    hook = std::move(hook_tx);
    probe = std::move(probe_tx);
    drag_events = std::move(drag_rx);
    done = std::move(done_rx);
    worker_ = std::thread([this, h = std::move(hook_rx), p = std::move(probe_rx),
                           d = std::move(drag_tx), e = std::move(done_tx)]() mutable {
      windows_dragndrop_worker_thread_main(steady_deadline_clock(), *messages_, std::move(h),
                                           std::move(p), probe_, std::make_shared<ProbeSlot>(),
                                           std::move(d), std::move(e));
    });
  }
  ~WorkerHarness() {
    close_inputs();
    worker_.join();
    (void)messages_->post_thread_message(*messages_->window_thread(probe_), msgloop::kQuit);
    window_thread_.join();
  }

  void close_inputs() {
    hook = {};
    probe = {};
  }
  // The probe messages seen so far, as "show x,y" and "hide".
  std::vector<std::string> seen() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& m : seen_) {
      if (m.message == PROBE_MSG_SHOW_AT)
        out.push_back(fmt::format("show {},{}", static_cast<std::int32_t>(m.wparam), m.lparam));
      if (m.message == PROBE_MSG_HIDE) out.push_back("hide");
    }
    return out;
  }
  bool wait_seen(std::size_t count) {
    return testing::wait_until([&] { return seen().size() >= count; });
  }
  std::optional<ProbeReport> next_event() {
    auto r = drag_events.receive_for(std::chrono::seconds(20));
    return r.value;
  }

  Sender<DragHookEvent> hook;
  Sender<ProbeReport> probe;
  Receiver<ProbeReport> drag_events;
  Receiver<ThreadDone> done;

 private:
  std::shared_ptr<msgloop::MessageSystem> messages_ =
      std::make_shared<msgloop::MessageSystem>(nullptr);
  msgloop::WindowId probe_ = 0;
  std::mutex mutex_;
  std::vector<msgloop::Message> seen_;
  std::thread window_thread_;
  std::thread worker_;
};

const ProbeReport kFiles = ProbeReport::files({"/a.mp4", "/b.mp4"}, true);

TEST(JoinHandleTest, AnEscapingExceptionRaisesThePanicHookAndFailsTheJoin) {
  std::vector<std::string> seen;
  const PanicHookFn previous = take_panic_hook();
  set_panic_hook([&](const PanicInfo& info) {
    seen.push_back(current_thread_name() + ": " + info.message.value_or("-"));
  });
  auto handle = JoinHandle::spawn("drag-test-thread", [] { throw std::runtime_error("boom"); });
  ASSERT_TRUE(handle);
  const auto joined = handle->join("drag-test-thread-panicked");
  set_panic_hook(previous);
  ASSERT_FALSE(joined);
  EXPECT_EQ(joined.error().message(), "drag-test-thread-panicked");
  EXPECT_EQ(seen, std::vector<std::string>{"drag-test-thread: boom"});
}

TEST(DragWorkerTest, TheProbeFollowsTheCursorUntilItHasReadTheDrag) {
  WorkerHarness w;
  ASSERT_TRUE(w.hook.send({Kind::kStarted, {100, 100}}));
  ASSERT_TRUE(w.wait_seen(1));
  ASSERT_TRUE(w.probe.send(kFiles));
  EXPECT_EQ(w.next_event(), kFiles);
  // Read once per drag: a later report and later moves change nothing.
  ASSERT_TRUE(w.probe.send(ProbeReport::empty()));
  ASSERT_TRUE(w.hook.send({Kind::kMoved, {140, 90}}));
  ASSERT_TRUE(w.hook.send({Kind::kEnded, {}}));
  EXPECT_EQ(w.next_event(), ProbeReport::empty());
  // The next drag shows the probe again, centred at the cursor even left of the screen.
  ASSERT_TRUE(w.hook.send({Kind::kStarted, {10, 20}}));
  ASSERT_TRUE(w.wait_seen(4));
  EXPECT_EQ(w.seen(), (std::vector<std::string>{"show 68,68", "hide", "hide", "show -22,-12"}));
}

TEST(DragWorkerTest, ALeftProbeIsHiddenAndShownAgainByTheNextMove) {
  WorkerHarness w;
  ASSERT_TRUE(w.hook.send({Kind::kStarted, {100, 100}}));
  ASSERT_TRUE(w.wait_seen(1));
  ASSERT_TRUE(w.probe.send(ProbeReport::left()));
  ASSERT_TRUE(w.wait_seen(2));
  ASSERT_TRUE(w.hook.send({Kind::kMoved, {110, 110}}));
  ASSERT_TRUE(w.wait_seen(3));
  ASSERT_TRUE(w.probe.send(ProbeReport::empty()));
  EXPECT_EQ(w.next_event(), ProbeReport::empty());
  ASSERT_TRUE(w.hook.send({Kind::kEnded, {}}));
  EXPECT_EQ(w.next_event(), ProbeReport::empty());
  ASSERT_TRUE(w.wait_seen(5));
  EXPECT_EQ(w.seen(),
            (std::vector<std::string>{"show 68,68", "hide", "show 78,78", "hide", "hide"}));
}

TEST(DragWorkerTest, EveryDragEndsWithOneEmptyAndReportsOutsideADragAreDropped) {
  WorkerHarness w;
  ASSERT_TRUE(w.hook.send({Kind::kStarted, {100, 100}}));
  ASSERT_TRUE(w.hook.send({Kind::kEnded, {}}));
  EXPECT_EQ(w.next_event(), ProbeReport::empty());
  ASSERT_TRUE(w.probe.send(kFiles));  // once the drag has ended
  w.close_inputs();
  // The worker ends by itself once both of its inputs have closed, having sent nothing more.
  EXPECT_EQ(w.done.receive_for(std::chrono::seconds(20)).status, ReceiveStatus::kValue);
  EXPECT_EQ(w.drag_events.try_receive().status, ReceiveStatus::kClosed);
}

TEST(DragWorkerTest, WithTheObserverGoneTheWorkerEndsAtTheNextDragEnd) {
  WorkerHarness w;
  w.drag_events = {};
  ASSERT_TRUE(w.hook.send({Kind::kStarted, {100, 100}}));
  ASSERT_TRUE(w.wait_seen(1));
  EXPECT_EQ(w.done.try_receive().status, ReceiveStatus::kEmpty);
  ASSERT_TRUE(w.hook.send({Kind::kEnded, {}}));
  // Its inputs are still open: it ended because the send failed.
  EXPECT_EQ(w.done.receive_for(std::chrono::seconds(20)).status, ReceiveStatus::kValue);
}

}  // namespace
}  // namespace drag_threads_test
}  // namespace tw::features::dragndrop::windows
