// The clipboard monitor's thread and window. The thread owns a hidden message-only window that
// listens for clipboard changes; every change that reaches the window becomes one notification on
// a channel of capacity 1, sent without waiting, so a burst of changes leaves at most one pending
// notification for the listener task. The thread reports its start once (the window and its
// thread id, or the error that ended the start) and then runs its message loop until
// `CLIPBOARD_MONITOR_QUIT` or a quit message reaches it.
//
// The window procedure reaches a window's channel only through the process-wide
// `clipboard_monitor_windows`; the window leaves it when it is destroyed, and with it goes the
// channel's last sending end. The window class is registered once per message system; a refused
// registration leaves the flag down so that the next start tries again.
//
//   auto [start_tx, start] = make_unbounded_channel<MonitorStartReport>();
//   auto [tx, notifications] = make_channel<ClipboardNotification>(1);
//   std::thread t([&] {
//     clipboard_monitor_thread_main(messages, std::move(start_tx), std::move(tx));
//   });
//   MonitorStarted started = start.receive()->value();
//   messages->post_message(started.window, CLIPBOARD_MONITOR_QUIT);
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/msgloop/msgloop.h"
#include "utils/channel.h"
#include "utils/error.h"

namespace tw::features::mediaclipboard {

inline constexpr std::uint32_t CLIPBOARD_MONITOR_QUIT = 0x835C;

inline constexpr char kMonitorThreadName[] = "tarnwhistle-clipboard-monitor";
inline constexpr char kMonitorWindowClass[] = "TarnwhistleClipboardMonitor";

inline constexpr char kRegisterWindowClassError[] =
    "clipboard-auto-compression-register-window-class-error";
inline constexpr char kCreateWindowError[] = "clipboard-auto-compression-create-window-error";
inline constexpr char kAddListenerError[] = "clipboard-auto-compression-add-listener-error";

struct ClipboardNotification {};

struct MonitorStarted {
  platform::msgloop::WindowId window = 0;
  std::uint32_t thread_id = 0;
};
using MonitorStartReport = Result<MonitorStarted>;

// Keyed by message system as well, since window ids are per message system.
using MonitorWindowKey =
    std::pair<const platform::msgloop::MessageSystem*, platform::msgloop::WindowId>;

struct MonitorWindows {
  std::mutex mutex;
  std::map<MonitorWindowKey, Sender<ClipboardNotification>> senders;
};
// Created on first use, never freed.
MonitorWindows& clipboard_monitor_windows();

struct MonitorWindowClasses {
  std::mutex mutex;
  std::map<std::weak_ptr<platform::msgloop::MessageSystem>, bool, std::owner_less<>> registered;
};
// Created on first use, never freed.
MonitorWindowClasses& clipboard_monitor_window_class_registered();

void clipboard_monitor_windows_forget(const platform::msgloop::MessageSystem& messages,
                                      platform::msgloop::WindowId window);

void clipboard_monitor_thread_main(std::shared_ptr<platform::msgloop::MessageSystem> messages,
                                   Sender<MonitorStartReport> start_report,
                                   Sender<ClipboardNotification> notifications);

// Answers 0 for the clipboard change and the quit message, else what the default procedure
// answers (0 here).
std::intptr_t clipboard_monitor_wndproc(platform::msgloop::MessageSystem& messages,
                                        platform::msgloop::WindowId window,
                                        const platform::msgloop::Message& message);

}  // namespace tw::features::mediaclipboard
