// Window messages without a desktop: thread message queues, window classes and windows as state,
// so that the threads written against a desktop's message loop (the clipboard monitor, the drag
// probe) run their logic here and in tests.
//
// A thread that attaches gets a queue and an id; `get_message` blocks on it and answers false
// for a quit message. A window belongs to the thread that created it; `dispatch_message` runs its
// class's procedure on that thread. A window that listens for clipboard formats is posted
// `kClipboardUpdate` after every change of the clipboard, by anyone. `send_to_thread` runs a call
// on another thread inside its `get_message`, the way a desktop delivers calls that other threads
// (or other programs' drag loops) make into a thread's windows, and waits for it.
//
//   MessageSystem messages(clipboard);
//   auto thread = messages.attach_thread();
//   messages.register_class({.name = "Probe", .procedure = on_message});
//   auto window = messages.create_window("Probe", {});
//   Message m;
//   while (messages.get_message(m)) messages.dispatch_message(m);
//   messages.detach_thread();
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/clipboard/clipboard.h"
#include "utils/error.h"

namespace tw::platform::msgloop {

inline constexpr std::uint32_t kQuit = 0x0012;
inline constexpr std::uint32_t kNcDestroy = 0x0082;
inline constexpr std::uint32_t kClipboardUpdate = 0x031D;

using WindowId = std::uint64_t;

struct Message {
  WindowId window = 0;  // 0: a message to the thread
  std::uint32_t message = 0;
  std::uintptr_t wparam = 0;
  std::intptr_t lparam = 0;
  friend bool operator==(const Message&, const Message&) = default;
};

using WindowProcedure = std::function<std::intptr_t(WindowId, const Message&)>;

struct WindowClass {
  std::string name;
  WindowProcedure procedure;
};

struct WindowAttributes {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool shown = false;
  bool topmost = false;
  bool no_activate = false;
  bool tool_window = false;
  std::optional<std::uint8_t> layered_alpha;
  friend bool operator==(const WindowAttributes&, const WindowAttributes&) = default;
};

class MessageSystem {
 public:
  explicit MessageSystem(std::shared_ptr<clipboard::Clipboard> clipboard);
  ~MessageSystem();
  MessageSystem(const MessageSystem&) = delete;
  MessageSystem& operator=(const MessageSystem&) = delete;

  // -- threads --
  // Gives the calling thread a queue (once) and answers its id.
  std::uint32_t attach_thread();
  // Ends the calling thread's queue; posts to it fail from then on.
  void detach_thread();
  // Blocks for the calling thread's next message; false for a quit message (or without queue).
  bool get_message(Message& out);
  Result<void> post_thread_message(std::uint32_t thread, std::uint32_t message,
                                   std::uintptr_t wparam = 0, std::intptr_t lparam = 0);
  void post_quit_message(int exit_code);
  // Runs `call` on `thread` inside its `get_message` (inline when that is the calling thread) and
  // waits until it has run; fails, without running it, once that thread's queue is gone.
  Result<void> send_to_thread(std::uint32_t thread, std::function<void()> call);

  // -- windows --
  Result<void> register_class(WindowClass window_class);
  // The window belongs to the calling thread, which must be attached.
  Result<WindowId> create_window(const std::string& class_name, WindowAttributes attributes);
  // Delivers `kNcDestroy` to the procedure first.
  Result<void> destroy_window(WindowId window);
  Result<void> post_message(WindowId window, std::uint32_t message, std::uintptr_t wparam = 0,
                            std::intptr_t lparam = 0);
  // Runs the window's procedure; only on the window's own thread.
  Result<std::intptr_t> dispatch_message(const Message& message);
  std::optional<WindowAttributes> attributes(WindowId window) const;
  Result<void> set_attributes(WindowId window, WindowAttributes attributes);
  std::optional<std::uint32_t> window_thread(WindowId window) const;
  // Every window that exists, oldest first.
  std::vector<WindowId> windows() const;

  // -- clipboard --
  Result<void> add_clipboard_format_listener(WindowId window);
  Result<void> remove_clipboard_format_listener(WindowId window);

  // -- faults, for tests --
  void fail_next_class_registration(std::string system_text);
  void fail_next_window_creation(std::string system_text);
  // The next window creation throws, as a fault inside the system would.
  void throw_in_next_window_creation(std::string what);
  void fail_next_clipboard_listener(std::string system_text);
  void fail_posts_to(WindowId window);

 private:
  struct SentCall {
    std::function<void()> call;
    bool done = false;
  };
  struct Queue {
    std::deque<Message> messages;
    std::deque<std::shared_ptr<SentCall>> sent;
    std::condition_variable ready;
    bool ended = false;
  };
  struct WindowState {
    std::string class_name;
    std::uint32_t thread = 0;
    WindowAttributes attributes;
  };

  std::optional<std::uint32_t> current_thread_locked() const;
  Result<void> post_locked(std::uint32_t thread, Message message);
  void on_clipboard_change();

  std::shared_ptr<clipboard::Clipboard> clipboard_;
  std::uint64_t clipboard_listener_ = 0;

  mutable std::mutex mutex_;
  std::condition_variable sent_done_;
  std::map<std::thread::id, std::uint32_t> thread_ids_;
  std::map<std::uint32_t, std::shared_ptr<Queue>> queues_;
  std::uint32_t next_thread_ = 1;
  std::map<std::string, WindowProcedure> classes_;
  std::map<WindowId, WindowState> windows_;
  WindowId next_window_ = 1;
  std::set<WindowId> clipboard_listeners_;
  std::set<WindowId> failing_posts_;
  std::optional<std::string> fail_next_registration_;
  std::optional<std::string> fail_next_creation_;
  std::optional<std::string> throw_next_creation_;
  std::optional<std::string> fail_next_listener_;
};

}  // namespace tw::platform::msgloop
