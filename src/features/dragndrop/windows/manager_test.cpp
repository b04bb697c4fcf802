// The drag manager starting and stopping its three threads on the headless desktop: repeated
// calls, refused starts undone, stops that time out and are retried, and a drag from another
// program seen end to end.
#include "features/dragndrop/windows/manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <set>
#include <thread>

#include "lib/runtime/runtime.h"
#include "platform/shell/shell_testing.h"
#include "platform/shell/test_support.h"
#include "support/wait_until.h"

namespace tw::features::dragndrop::windows {
namespace manager_test {
namespace {

namespace dragdrop = platform::dragdrop;
namespace msgloop = platform::msgloop;
namespace shell = platform::shell;
using dragdrop::Point;

// The stop waits (2 s each), numbered from 1, end at once when their number is listed; every
// other wait lasts what it says.
class TestDeadlineClock final : public DeadlineClock {
 public:
  std::chrono::steady_clock::time_point deadline_after(
      std::chrono::milliseconds wait) const override {
    const auto now = std::chrono::steady_clock::now();
    if (wait >= std::chrono::seconds(1)) {
      std::lock_guard lock(mutex_);
      if (expired_.contains(++stop_waits_)) return now;
    }
    return now + wait;
  }
  void expire_stop_wait(int number) {
    std::lock_guard lock(mutex_);
    expired_.insert(number);
  }

 private:
  mutable std::mutex mutex_;
  mutable int stop_waits_ = 0;
  std::set<int> expired_;
};

class DragManagerTest : public ::testing::Test {
 public:
  ~DragManagerTest() override {
    // A failed test must not leave threads on the desktop for the next one.
    (void)windows_dragndrop_manager_deactivate(*manager_);
  }

  Result<void> activate() { return windows_dragndrop_manager_activate(events_tx_, *manager_); }
  Result<void> deactivate() { return windows_dragndrop_manager_deactivate(*manager_); }
  // Whether no thread but the test's holds the drag events' sending end.
  bool events_closed() {
    events_tx_ = {};
    return events_.try_receive().status == ReceiveStatus::kClosed;
  }
  std::vector<ProbeReport> drain() {
    std::vector<ProbeReport> out;
    for (auto r = events_.try_receive(); r.status == ReceiveStatus::kValue;
         r = events_.try_receive())
      out.push_back(std::move(*r.value));
    return out;
  }
  // Keeps the hook thread inside one call until the returned promise is set.
  std::shared_ptr<std::promise<void>> block_hook_thread() {
    auto gate = std::make_shared<std::promise<void>>();
    auto inside = std::make_shared<std::atomic<bool>>(false);
    const auto hook_thread = desktop_->mouse_hook_threads().at(0);
    blocker_ = std::thread([this, hook_thread, gate, inside] {
      (void)messages_->send_to_thread(hook_thread, [&] {
        *inside = true;
        gate->get_future().wait();
      });
    });
    EXPECT_TRUE(testing::wait_until([&] { return inside->load(); }));
    return gate;
  }

  std::shared_ptr<msgloop::MessageSystem> messages_ =
      std::make_shared<msgloop::MessageSystem>(nullptr);
  std::shared_ptr<dragdrop::Desktop> desktop_ = std::make_shared<dragdrop::Desktop>(messages_);
  TestDeadlineClock clock_;
  std::shared_ptr<DragManager> manager_ = std::make_shared<DragManager>(desktop_, clock_);
  Sender<ProbeReport> events_tx_;
  Receiver<ProbeReport> events_;
  std::thread blocker_;

  DragManagerTest() { std::tie(events_tx_, events_) = make_channel<ProbeReport>(32); }
  void TearDown() override {
    if (blocker_.joinable()) blocker_.join();
  }
};

TEST_F(DragManagerTest, RepeatedActivationsAndDeactivationsActOnce) {
  ASSERT_TRUE(activate());
  const auto windows = messages_->windows();
  const auto hooks = desktop_->mouse_hook_threads();
  ASSERT_TRUE(activate());
  EXPECT_TRUE(manager_->is_active());
  EXPECT_EQ(windows.size(), 1u);
  EXPECT_EQ(hooks.size(), 1u);
  EXPECT_EQ(messages_->windows(), windows);
  EXPECT_EQ(desktop_->mouse_hook_threads(), hooks);

  ASSERT_TRUE(deactivate());
  EXPECT_FALSE(manager_->is_active());
  EXPECT_TRUE(messages_->windows().empty());
  EXPECT_TRUE(desktop_->mouse_hook_threads().empty());
  EXPECT_FALSE(drag_hook_shared_state_installed());
  ASSERT_TRUE(deactivate());
  EXPECT_TRUE(events_closed());

  // A new activation after a full stop starts the threads again.
  std::tie(events_tx_, events_) = make_channel<ProbeReport>(32);
  ASSERT_TRUE(activate());
  EXPECT_EQ(desktop_->mouse_hook_threads().size(), 1u);
  ASSERT_TRUE(deactivate());
}

TEST_F(DragManagerTest, AFailedStartUndoesWhatWasStartedAndLeavesTheManagerInactive) {
  struct Case {
    const char* name;
    std::function<void(DragManagerTest&)> fault;
    std::string error;
  };
  const Case cases[] = {
      {"the probe's window refused",
       [](DragManagerTest& t) { t.messages_->fail_next_window_creation("Not enough memory."); },
       "windows-dragndrop-probe-create-window: Not enough memory."},
      {"the hook refused",
       [](DragManagerTest& t) { t.desktop_->fail_next_mouse_hook_install("Access is denied."); },
       "windows-dragndrop-hook-install: Access is denied."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::tie(events_tx_, events_) = make_channel<ProbeReport>(32);
    c.fault(*this);
    const auto started = activate();
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().full_text(), c.error);
    EXPECT_FALSE(manager_->is_active());
    // No probe window, no hook, and no worker holding the drag events' sender.
    EXPECT_TRUE(messages_->windows().empty());
    EXPECT_TRUE(desktop_->mouse_hook_threads().empty());
    EXPECT_FALSE(drag_hook_shared_state_installed());
    EXPECT_TRUE(events_closed());
  }
}

TEST_F(DragManagerTest, AHookThatDoesNotEndIsRetriedWhileTheProbeStopsAndTheWorkerWaits) {
  ASSERT_TRUE(activate());
  auto gate = block_hook_thread();
  clock_.expire_stop_wait(1);
  const auto stopped = deactivate();
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().message(),
            "windows-dragndrop-deactivate-errors: windows-dragndrop-hook-stop: "
            "windows-dragndrop-hook-stop-timeout");
  EXPECT_TRUE(manager_->is_active());
  EXPECT_TRUE(messages_->windows().empty());  // the probe stopped
  EXPECT_FALSE(events_closed());              // the worker still runs

  gate->set_value();
  const auto again = deactivate();
  ASSERT_TRUE(again) << again.error().full_text();
  EXPECT_FALSE(manager_->is_active());
  EXPECT_TRUE(desktop_->mouse_hook_threads().empty());
  EXPECT_TRUE(events_closed());
}

TEST_F(DragManagerTest, AWorkerThatDoesNotEndKeepsItsHandleForTheNextStop) {
  ASSERT_TRUE(activate());
  const auto other = desktop_->place_window({0, 0, 400, 400}, 4242);
  (void)other;
  // The observer reads nothing: the worker's send of the drag's end waits for room.
  auto filler = events_tx_;
  for (int i = 0; i < 32; ++i)
    ASSERT_EQ(filler.try_send(ProbeReport::empty()), SendStatus::kOk);
  desktop_->mouse_press({50, 50});
  desktop_->mouse_move({60, 60});
  desktop_->mouse_release();

  clock_.expire_stop_wait(2);  // the first stop wait is the hook's
  const auto stopped = deactivate();
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().message(),
            "windows-dragndrop-deactivate-errors: windows-dragndrop-worker-stop: "
            "windows-dragndrop-worker-stop-timeout");
  EXPECT_TRUE(manager_->is_active());
  EXPECT_TRUE(desktop_->mouse_hook_threads().empty());
  EXPECT_TRUE(messages_->windows().empty());

  // The 32 queued, then the drag's end that waited for room.
  for (int i = 0; i < 33; ++i)
    ASSERT_EQ(events_.receive_for(std::chrono::seconds(20)).value, ProbeReport::empty()) << i;
  ASSERT_TRUE(deactivate());
  EXPECT_FALSE(manager_->is_active());
}

TEST_F(DragManagerTest, AProbeWindowThatRefusesPostsIsStoppedThroughItsThread) {
  ASSERT_TRUE(activate());
  messages_->fail_posts_to(messages_->windows().at(0));
  ASSERT_TRUE(deactivate());
  EXPECT_FALSE(manager_->is_active());
  EXPECT_TRUE(messages_->windows().empty());
  EXPECT_TRUE(events_closed());
}

TEST_F(DragManagerTest, ADragOfFilesFromAnotherProgramReachesTheObserverOnceAndItsEndAfter) {
  shell::reset_async_runtime_for_tests();
  runtime::Runtime rt{{.worker_threads = 1}};
  shell::set_async_runtime(rt);
  std::shared_ptr<shell::App> app = *shell::Builder().build(shell::testing::test_context());
  std::optional<shell::RunningApp> running(std::in_place, app);
  ASSERT_TRUE(app->create_window(
      {.label = "main", .inner_size = {300, 300}, .position = shell::Position{500, 500}}));
  running->drain();
  desktop_->attach_shell(app);

  ASSERT_TRUE(activate());
  desktop_->place_window({0, 0, 400, 400}, 4242);
  const dragdrop::DataObject files{.files = std::vector<std::string>{"/in/a.mp4", "/in/b.mov"}};
  desktop_->begin_external_drag({50, 50}, files);
  for (int step = 55; step <= 300; step += 5) {
    desktop_->move_external_drag({step, step});
    // The worker shows the probe under the cursor once the drag has gone far enough; the drag
    // then enters it at its next move.
    if (step == 55) {
      ASSERT_TRUE(testing::wait_until([&] {
        const auto a = messages_->attributes(messages_->windows().at(0));
        return a && a->shown;
      }));
    }
  }
  desktop_->release_external_drag();
  EXPECT_EQ(events_.receive_for(std::chrono::seconds(20)).value,
            ProbeReport::files({"/in/a.mp4", "/in/b.mov"}, false));
  EXPECT_EQ(events_.receive_for(std::chrono::seconds(20)).value, ProbeReport::empty());

  // A drag from the program's own main window is none of the hook's business.
  desktop_->begin_external_drag({600, 600}, files);
  for (int step = 605; step <= 700; step += 5)
    desktop_->move_external_drag({step, step});
  desktop_->release_external_drag();
  ASSERT_TRUE(deactivate());
  EXPECT_TRUE(drain().empty());

  running.reset();
  app.reset();
  shell::reset_async_runtime_for_tests();
}

}  // namespace
}  // namespace manager_test
}  // namespace tw::features::dragndrop::windows
