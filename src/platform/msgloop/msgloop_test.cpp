// Window messages: delivery to the owning thread in order, the posts that fail, class and window
// faults, and the clipboard's update message to listening windows.
#include "platform/msgloop/msgloop.h"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

namespace tw::platform::msgloop {
namespace {

using clipboard::HeadlessClipboard;
using clipboard::OtherProgram;

// One run of the window procedure: the thread it ran on and a copy of the message.
struct Seen {
  std::thread::id thread;
  Message message;
};

// A thread with a queue and one window of `class_name`, pumping until quit.
class WindowThread {
 public:
  // Returns only after the new thread has attached and tried to create its window, so tests can
  // post at once. The lambda may hold `started` by reference because the constructor waits on its
  // future.
  WindowThread(MessageSystem& messages, std::string class_name) : messages_(messages) {
    std::promise<std::pair<std::uint32_t, WindowId>> started;
    auto ready = started.get_future();
    thread_ = std::thread([this, class_name, &started] {
      const auto id = messages_.attach_thread();
      const auto window = messages_.create_window(class_name, {.width = 10, .height = 10});
      // A failed creation is passed on as 0, which is never a real window id; tests can check for
      // it.
      started.set_value({id, window.value_or(0)});
      Message m;
      while (messages_.get_message(m))
        (void)messages_.dispatch_message(m);
      messages_.detach_thread();
    });
    std::tie(thread_id, window) = ready.get();
    native = thread_.get_id();
  }
  ~WindowThread() { stop(); }
  // The quit message queues behind earlier posts, so after the join those have been dispatched and
  // their effects can be checked. A second call, such as the one from the destructor, finds the
  // thread no longer joinable and returns.
  void stop() {
    if (!thread_.joinable()) return;
    (void)messages_.post_thread_message(thread_id, kQuit);
    thread_.join();
  }

  std::uint32_t thread_id = 0;
  WindowId window = 0;
  std::thread::id native;

 private:
  MessageSystem& messages_;
  std::thread thread_;
};

class MsgloopTest : public ::testing::Test {
 protected:
  // The procedure records from whichever thread runs it, so `seen_` is guarded by the fixture's
  // own mutex, separate from the one inside `MessageSystem`.
  MsgloopTest() {
    EXPECT_TRUE(
        messages_.register_class({.name = "Probe", .procedure = [this](WindowId, const Message& m) {
                                    std::lock_guard lock(mutex_);
                                    seen_.push_back({std::this_thread::get_id(), m});
                                    return std::intptr_t{0};
                                  }}));
  }
  // Returns a copy, so tests can walk it without holding the lock.
  std::vector<Seen> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  std::vector<std::uint32_t> seen_messages(WindowId window) {
    std::vector<std::uint32_t> out;
    for (const auto& s : seen())
      if (s.message.window == window) out.push_back(s.message.message);
    return out;
  }

  // Declared before `messages_`, whose initializer takes it.
  std::shared_ptr<HeadlessClipboard> clipboard_ = std::make_shared<HeadlessClipboard>();
  MessageSystem messages_{clipboard_};
  std::mutex mutex_;
  std::vector<Seen> seen_;
};

TEST_F(MsgloopTest, PostedMessagesReachTheProcedureOnTheOwningThreadInOrder) {
  WindowThread owner(messages_, "Probe");
  ASSERT_NE(owner.window, 0u);
  EXPECT_EQ(messages_.window_thread(owner.window), owner.thread_id);
  for (std::uint32_t m : {0x0400u, 0x0401u, 0x0402u})
    ASSERT_TRUE(messages_.post_message(owner.window, m, m + 1, -1));
  // Drains the three posts and joins. The window itself stays registered, so the dispatch at the
  // end is refused because of the calling thread and not because the window is missing.
  owner.stop();
  const auto all = seen();
  ASSERT_EQ(all.size(), 3u);
  for (std::size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(all[i].thread, owner.native);
    // For i = 2 this expects message 0x0402 with `wparam` 0x0403, which proves the order and that
    // the parameters arrive unchanged.
    EXPECT_EQ(all[i].message,
              (Message{owner.window, 0x0400u + static_cast<std::uint32_t>(i), 0x0401u + i, -1}));
  }
  // Dispatch from a thread that does not own the window is refused.
  EXPECT_FALSE(messages_.dispatch_message({.window = owner.window, .message = 0x0400}));
}

TEST_F(MsgloopTest, ASentCallRunsOnTheTargetThreadInsideItsLoopAndFailsOnceItIsGone) {
  WindowThread owner(messages_, "Probe");
  // Written on the owner's thread and read here without a lock of its own: `send_to_thread`
  // returns only after the call has finished, and the system's mutex orders the two accesses.
  std::thread::id ran_on;
  ASSERT_TRUE(
      messages_.send_to_thread(owner.thread_id, [&] { ran_on = std::this_thread::get_id(); }));
  EXPECT_EQ(ran_on, owner.native);
  // The call is not a message: the window's procedure never sees it.
  EXPECT_TRUE(seen().empty());
  owner.stop();
  bool ran = false;
  EXPECT_FALSE(messages_.send_to_thread(owner.thread_id, [&] { ran = true; }));
  EXPECT_FALSE(ran);
  // A thread sending to itself runs the call at once.
  const auto self = messages_.attach_thread();
  // No loop runs on this thread, so the test would hang here if the call were queued.
  ASSERT_TRUE(messages_.send_to_thread(self, [&] { ran = true; }));
  EXPECT_TRUE(ran);
  messages_.detach_thread();
}

// The steps share `messages_` and `owner`, so their order matters: the last one stops `owner`, and
// a fault set by a step must be used up within it, apart from the lasting one on `window`.
TEST_F(MsgloopTest, FailuresOfPostsClassesAndWindows) {
  WindowThread owner(messages_, "Probe");
  const auto thread = owner.thread_id;
  const auto window = owner.window;

  struct Case {
    const char* name;
    std::function<Result<void>()> step;
    std::optional<std::string> error;  // the exact text, when it is the injected one
  };
  std::vector<Case> cases = {
      {"second registration of a class name",
       [&] { return messages_.register_class({.name = "Probe"}); }, std::nullopt},
      {"injected registration failure",
       [&] {
         // "Other" is not registered yet, so only the injected fault can make this fail. The
         // failed attempt must not register it either, as the name is used again after the loop.
         messages_.fail_next_class_registration("Class already exists. (os error 1410)");
         return messages_.register_class({.name = "Other"});
       },
       "Class already exists. (os error 1410)"},
      {"injected creation failure",
       [&]() -> Result<void> {
         messages_.attach_thread();
         messages_.fail_next_window_creation("Not enough memory resources. (os error 8)");
         auto created = messages_.create_window("Probe", {});
         // Detaches before the result is examined, so the test thread leaves the step without a
         // queue on both paths.
         messages_.detach_thread();
         if (!created) return fail(std::move(created).error());
         return {};
       },
       "Not enough memory resources. (os error 8)"},
      {"creation that throws",
       [&]() -> Result<void> {
         messages_.attach_thread();
         messages_.throw_in_next_window_creation("system fault");
         // Stays a success if nothing is thrown, and the loop's assertion then reports the case.
         Result<void> out;
         try {
           (void)messages_.create_window("Probe", {});
         } catch (const std::runtime_error& e) {
           out = fail(e.what());
         }
         messages_.detach_thread();
         return out;
       },
       "system fault"},
      {"injected clipboard-listener failure",
       [&] {
         messages_.fail_next_clipboard_listener("Access is denied. (os error 5)");
         return messages_.add_clipboard_format_listener(window);
       },
       "Access is denied. (os error 5)"},
      {"post to a window whose posts fail",
       [&] {
         // Stays in force for `window` for the rest of the test; later steps therefore post to
         // another window or directly to the thread.
         messages_.fail_posts_to(window);
         return messages_.post_message(window, 0x0400);
       },
       std::nullopt},
      {"post to a destroyed window",
       [&]() -> Result<void> {
         WindowThread other(messages_, "Probe");
         const auto gone = other.window;
         // Stopping the thread leaves its window in place, so the destroy that follows is what
         // makes the id unknown. It runs on the test thread, which is allowed.
         other.stop();
         (void)messages_.destroy_window(gone);
         return messages_.post_message(gone, 0x0400);
       },
       std::nullopt},
      {"post to the thread of an ended queue",
       [&] {
         // Ends the queue before the post. The destructor's later stop does nothing.
         owner.stop();
         return messages_.post_thread_message(thread, 0x0400);
       },
       std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = c.step();
    ASSERT_FALSE(r) << c.name;
    // Errors produced by the system itself are only required to be errors; their wording is not
    // fixed by this test.
    if (c.error) {
      EXPECT_EQ(r.error().full_text(), *c.error) << c.name;
    }
  }
  // The injected failures were used once: the next registration, creation and listener succeed.
  EXPECT_TRUE(messages_.register_class({.name = "Other"}));
  // The test thread gets a fresh id each time it attaches again: the owner took 1, the two
  // creation steps 2 and 3, the extra window thread 4, and this call yields 5.
  messages_.attach_thread();
  auto created = messages_.create_window("Probe", {});
  ASSERT_TRUE(created);
  EXPECT_TRUE(messages_.add_clipboard_format_listener(*created));
  messages_.detach_thread();
}

TEST_F(MsgloopTest, DestructionDeliversNcDestroy) {
  messages_.attach_thread();
  auto window = messages_.create_window("Probe", {.shown = true, .layered_alpha = 200});
  ASSERT_TRUE(window);
  EXPECT_EQ(messages_.attributes(*window)->layered_alpha, 200);
  // The procedure runs inside this call, so the message is recorded without a loop on this thread.
  ASSERT_TRUE(messages_.destroy_window(*window));
  EXPECT_EQ(seen_messages(*window), std::vector<std::uint32_t>{kNcDestroy});
  EXPECT_EQ(messages_.attributes(*window), std::nullopt);
  messages_.detach_thread();
}

TEST_F(MsgloopTest, AClipboardChangePostsOneUpdateToEachListeningWindow) {
  WindowThread first(messages_, "Probe");
  WindowThread second(messages_, "Probe");
  // Registration is done from the test thread; a listening window need not belong to the caller.
  ASSERT_TRUE(messages_.add_clipboard_format_listener(first.window));
  ASSERT_TRUE(messages_.add_clipboard_format_listener(second.window));
  OtherProgram other(clipboard_);
  ASSERT_TRUE(other.copy_text("copied"));
  ASSERT_TRUE(messages_.remove_clipboard_format_listener(first.window));
  ASSERT_TRUE(messages_.remove_clipboard_format_listener(second.window));
  // No window listens any more, so this change must add nothing. The lists of exactly one update
  // below cover both this and the first copy.
  ASSERT_TRUE(other.copy_text("copied again"));
  // Both loops must have drained before the lists are compared, or an update could still be
  // waiting in a queue.
  first.stop();
  second.stop();
  EXPECT_EQ(seen_messages(first.window), std::vector<std::uint32_t>{kClipboardUpdate});
  EXPECT_EQ(seen_messages(second.window), std::vector<std::uint32_t>{kClipboardUpdate});
  for (const auto& s : seen())
    EXPECT_EQ(s.thread, s.message.window == first.window ? first.native : second.native);
}

}  // namespace
}  // namespace tw::platform::msgloop
