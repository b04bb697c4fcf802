// The clipboard monitor's start and stop over a test's window-message system: the states and
// what each request leaves (thread, window, listener, skipped paths), every refused step of the
// thread's start, a thread that throws, stops whose posts fail, a start that waits for a slow
// thread, and a burst of changes that leaves one pending notification.
#include "features/mediaclipboard/auto_compression.h"

#include <gtest/gtest.h>

#include <future>
#include <set>
#include <string>
#include <thread>

#include "features/mediaclipboard/test_support.h"
#include "features/usersettings/command_test_support.h"

namespace tw::features::mediaclipboard {
namespace {

namespace msgloop = platform::msgloop;
using testing::listener_of;
using testing::ListenerSeen;

class MonitorTest : public usersettings::testing::SettingsCommandsFixture {
 protected:
  ~MonitorTest() override { EXPECT_TRUE(listen(false)); }

  Result<void> listen(bool enabled) {
    return f_.run(clipboard_auto_compression_set_listening(handler_, enabled));
  }
  std::optional<ListenerSeen> listener() const { return listener_of(handler_.auto_compression); }
  std::set<std::string> ignored() const {
    auto& shared = *handler_.auto_compression.runtime_state;
    std::lock_guard lock(shared.mutex);
    return {shared.state.ignore_next_paths.begin(), shared.state.ignore_next_paths.end()};
  }
  void ignore(std::string path) {
    auto& shared = *handler_.auto_compression.runtime_state;
    std::lock_guard lock(shared.mutex);
    shared.state.ignore_next_paths.insert(std::move(path));
  }
  // The windows of this message system that the window procedure can reach.
  std::size_t reachable_windows() const {
    auto& windows = clipboard_monitor_windows();
    std::lock_guard lock(windows.mutex);
    std::size_t n = 0;
    for (const auto& [key, sender] : windows.senders)
      n += key.first == parts_.messages.get() ? 1 : 0;
    return n;
  }
  bool class_registered() const {
    auto& classes = clipboard_monitor_window_class_registered();
    std::lock_guard lock(classes.mutex);
    const auto it = classes.registered.find(parts_.messages);
    return it != classes.registered.end() && it->second;
  }
  bool thread_alive(std::uint32_t thread) const {
    return parts_.messages->post_thread_message(thread, 0x0400).has_value();
  }

  testing::MonitorParts parts_;
  Handler handler_{.auto_compression = parts_.record(app_), .settings = f_.store};
};

TEST_F(MonitorTest, EachStateAndRequestLeavesTheMonitorAsItSays) {
  enum class Fault {
    kNone,
    kRefusedClass,
    kRefusedWindow,
    kRefusedListener,
    kThrowingBody,
    kFailingWindowPosts,
    kBothPostsFail
  };
  struct Row {
    const char* name;
    bool running_before;
    bool request;
    Fault fault;
    std::string result;  // the error's full text; empty: success
    bool running_after;
  };
  const Row rows[] = {
      // First, while the class has never been registered on this message system.
      {"stopped, start, refused class", false, true, Fault::kRefusedClass,
       "clipboard-auto-compression-register-window-class-error: class refused", false},
      {"stopped, start (registers again)", false, true, Fault::kNone, "", true},
      {"running, start", true, true, Fault::kNone, "", true},
      {"running, stop", true, false, Fault::kNone, "", false},
      {"stopped, stop", false, false, Fault::kNone, "", false},
      {"stopped, start, refused window", false, true, Fault::kRefusedWindow,
       "clipboard-auto-compression-create-window-error: no window", false},
      {"stopped, start, refused listener", false, true, Fault::kRefusedListener,
       "clipboard-auto-compression-add-listener-error: no listener", false},
      {"stopped, start, thread throws", false, true, Fault::kThrowingBody,
       "clipboard-auto-compression-listener-start-join: "
       "clipboard-auto-compression-listener-thread-panicked",
       false},
      {"running, stop, window posts fail", true, false, Fault::kFailingWindowPosts, "", false},
      {"running, stop, both posts fail", true, false, Fault::kBothPostsFail,
       "clipboard-auto-compression-listener-stop: "
       "clipboard-auto-compression-listener-stop-post-message",
       false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(listen(row.running_before));
    const auto before = listener();
    ASSERT_EQ(before.has_value(), row.running_before);
    ignore("/out/a.mp4");
    switch (row.fault) {
      case Fault::kNone:
        break;
      case Fault::kRefusedClass:
        parts_.messages->fail_next_class_registration("class refused");
        break;
      case Fault::kRefusedWindow:
        parts_.messages->fail_next_window_creation("no window");
        break;
      case Fault::kRefusedListener:
        parts_.messages->fail_next_clipboard_listener("no listener");
        break;
      case Fault::kThrowingBody:
        parts_.messages->throw_in_next_window_creation("fault inside the system");
        break;
      case Fault::kFailingWindowPosts:
        parts_.messages->fail_posts_to(before->window);
        break;
      case Fault::kBothPostsFail:
        ASSERT_TRUE(testing::end_monitor_thread(*parts_.messages, before->thread_id));
        break;
    }

    auto r = listen(row.request);
    EXPECT_EQ(r ? std::string() : r.error().full_text(), row.result);
    const auto after = listener();
    EXPECT_EQ(after.has_value(), row.running_after);
    EXPECT_EQ(parts_.messages->windows().size(), row.running_after ? 1u : 0u);
    EXPECT_EQ(reachable_windows(), row.running_after ? 1u : 0u);
    if (after) {
      EXPECT_TRUE(thread_alive(after->thread_id));
      EXPECT_EQ(parts_.messages->window_thread(after->window), after->thread_id);
    }
    if (before && after) {
      EXPECT_EQ(after->thread_id, before->thread_id);  // a second start starts nothing
    }
    if (before && !after) {
      EXPECT_FALSE(thread_alive(before->thread_id));  // joined
    }
    // Only a stop empties the paths the program is about to copy.
    EXPECT_EQ(ignored(),
              row.request ? std::set<std::string>{"/out/a.mp4"} : std::set<std::string>{});
    EXPECT_EQ(class_registered(), row.fault != Fault::kRefusedClass);
  }
}

TEST_F(MonitorTest, AStartWaitsForASlowThreadsReport) {
  auto& windows = clipboard_monitor_windows();
  std::unique_lock held(windows.mutex);  // the thread cannot record its window
  auto start = std::async(std::launch::async, [&] { return listen(true); });
  EXPECT_EQ(start.wait_for(std::chrono::seconds(1)), std::future_status::timeout);
  held.unlock();
  ASSERT_EQ(start.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_TRUE(start.get());
  EXPECT_TRUE(listener());
}

// The window procedure only tries to send: however many changes reach the window while nobody
// receives, one notification waits.
TEST(MonitorThreadTest, TenChangesWhileNobodyReceivesLeaveOnePendingNotification) {
  testing::MonitorParts parts;
  auto [start_tx, start] = make_unbounded_channel<MonitorStartReport>();
  auto [tx, notifications] = make_channel<ClipboardNotification>(1);
  std::thread thread([&, start_tx = std::move(start_tx), tx = std::move(tx)]() mutable {
    clipboard_monitor_thread_main(parts.messages, std::move(start_tx), std::move(tx));
  });
  auto report = start.receive();
  ASSERT_TRUE(report && *report);
  for (int i = 0; i < 10; ++i)
    ASSERT_TRUE(parts.other.copy_text("change " + std::to_string(i)));
  // Posted after the ten changes, so the thread has dispatched them all once it has ended.
  ASSERT_TRUE(parts.messages->post_message((*report)->window, CLIPBOARD_MONITOR_QUIT));
  thread.join();
  EXPECT_EQ(notifications.try_receive().status, ReceiveStatus::kValue);
  // The window went with the thread, and the channel's last sending end with it.
  EXPECT_EQ(notifications.try_receive().status, ReceiveStatus::kClosed);
  EXPECT_TRUE(parts.messages->windows().empty());
}

}  // namespace
}  // namespace tw::features::mediaclipboard
