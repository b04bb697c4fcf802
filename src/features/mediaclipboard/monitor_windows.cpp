/*
 * Runs the clipboard monitor's window on a thread of its own and turns each clipboard change into
 * a notification for the listener task. The thread registers the window class, creates the window,
 * records the notification sender under message system and window, and only then asks for
 * clipboard changes. It reports the result to whoever started it and dispatches messages until it
 * is told to quit. The window procedure finds its sender in that process-wide table, which has its
 * own mutex, and removing the entry lets the channel close.
 */
#include "features/mediaclipboard/monitor_windows.h"

#include <fmt/format.h>

#include <optional>
#include <utility>

namespace tw::features::mediaclipboard {
namespace msgloop = platform::msgloop;

namespace {

Result<void> register_monitor_class(const std::shared_ptr<msgloop::MessageSystem>& messages) {
  auto& classes = clipboard_monitor_window_class_registered();
  // Held across the registration, so two threads starting on the same message system cannot both
  // register the class.
  std::lock_guard lock(classes.mutex);
  // A new entry starts as false and stays so when registration fails, so the next start tries
  // again.
  bool& registered = classes.registered[messages];
  if (registered) return {};
  // A raw pointer, because a shared one inside the system's own class procedure would keep the
  // system alive through itself.
  msgloop::MessageSystem* system = messages.get();
  auto done = messages->register_class(
      {.name = kMonitorWindowClass,
       .procedure = [system](msgloop::WindowId w, const msgloop::Message& m) {
         return clipboard_monitor_wndproc(*system, w, m);
       }});
  if (!done) return fail(std::move(done).error().context(kRegisterWindowClassError));
  registered = true;
  return {};
}

// `clipboard_listener_window_destroy`: what the thread holds while its window exists.
struct WindowGuard {
  msgloop::MessageSystem& messages;
  msgloop::WindowId window = 0;
  bool listening = false;

  ~WindowGuard() { clipboard_listener_window_destroy(); }

  void clipboard_listener_window_destroy() {
    // Makes a second call harmless: after a refused listener the window is destroyed explicitly,
    // and the destructor calls this again.
    if (!window) return;
    if (listening) {
      (void)messages.remove_clipboard_format_listener(window);
      listening = false;
    }
    clipboard_monitor_windows_forget(messages, window);
    (void)messages.destroy_window(window);
    window = 0;
  }
};

Result<MonitorStarted> start_window(WindowGuard& guard,
                                    const std::shared_ptr<msgloop::MessageSystem>& messages,
                                    Sender<ClipboardNotification> notifications,
                                    std::uint32_t thread_id) {
  TW_TRY(register_monitor_class(messages));
  // Message-only: never shown, no size, no place on any screen.
  auto window = messages->create_window(kMonitorWindowClass, {});
  if (!window) return fail(std::move(window).error().context(kCreateWindowError));
  // Handed to the guard before the next step that can fail, so every later exit destroys the
  // window.
  guard.window = *window;
  {
    auto& windows = clipboard_monitor_windows();
    std::lock_guard lock(windows.mutex);
    // Recorded before the window listens, so that the first change already finds its sender.
    windows.senders.insert_or_assign(MonitorWindowKey{messages.get(), *window},
                                     std::move(notifications));
  }
  if (auto added = messages->add_clipboard_format_listener(*window); !added) {
    // Done here rather than left to the destructor, which runs after the report is sent: a starter
    // told of the failure finds no window left.
    guard.clipboard_listener_window_destroy();
    return fail(std::move(added).error().context(kAddListenerError));
  }
  guard.listening = true;
  return MonitorStarted{.window = *window, .thread_id = thread_id};
}

}  // namespace

MonitorWindows& clipboard_monitor_windows() {
  // Never deleted, so a thread still running while the process exits can use the table.
  static auto* windows = new MonitorWindows;
  return *windows;
}

MonitorWindowClasses& clipboard_monitor_window_class_registered() {
  static auto* classes = new MonitorWindowClasses;
  return *classes;
}

void clipboard_monitor_windows_forget(const msgloop::MessageSystem& messages,
                                      msgloop::WindowId window) {
  std::optional<Sender<ClipboardNotification>> sender;
  {
    auto& windows = clipboard_monitor_windows();
    std::lock_guard lock(windows.mutex);
    const auto it = windows.senders.find({&messages, window});
    // Both the guard and the window's destroy message come here; the later one finds nothing.
    if (it == windows.senders.end()) return;
    sender = std::move(it->second);
    windows.senders.erase(it);
  }
  // The channel may close here, which wakes the listener: outside the lock.
}

void clipboard_monitor_thread_main(std::shared_ptr<msgloop::MessageSystem> messages,
                                   Sender<MonitorStartReport> start_report,
                                   Sender<ClipboardNotification> notifications) {
  const std::uint32_t thread_id = messages->attach_thread();
  // Declared before the guard and so destroyed after it: the window goes while its thread is still
  // attached.
  struct Detach {
    msgloop::MessageSystem& messages;
    ~Detach() { messages.detach_thread(); }
  } detach{*messages};
  WindowGuard guard{*messages};
  auto started = start_window(guard, messages, std::move(notifications), thread_id);
  const bool ok = started.has_value();
  // Also ends the thread when nobody receives the report any more, since nobody would know of the
  // window to stop it.
  if (!start_report.send(std::move(started)) || !ok) return;
  msgloop::Message message;
  while (messages->get_message(message))
    (void)messages->dispatch_message(message);
}

std::intptr_t clipboard_monitor_wndproc(msgloop::MessageSystem& messages, msgloop::WindowId window,
                                        const msgloop::Message& message) {
  switch (message.message) {
    case msgloop::kClipboardUpdate: {
      // Copied under the lock and used outside it, so a listener woken by the send never meets a
      // held table.
      std::optional<Sender<ClipboardNotification>> sender;
      {
        auto& windows = clipboard_monitor_windows();
        std::lock_guard lock(windows.mutex);
        const auto it = windows.senders.find({&messages, window});
        if (it != windows.senders.end()) sender = it->second;
      }
      // A full or closed channel drops this one.
      if (sender) (void)sender->try_send(ClipboardNotification{});
      return 0;
    }
    case CLIPBOARD_MONITOR_QUIT:
      // Ends the loop in the thread's main function, whose guard then destroys the window on the
      // thread that created it.
      messages.post_quit_message(0);
      return 0;
    case msgloop::kNcDestroy:
      clipboard_monitor_windows_forget(messages, window);
      return 0;
    default:
      return 0;
  }
}

}  // namespace tw::features::mediaclipboard
