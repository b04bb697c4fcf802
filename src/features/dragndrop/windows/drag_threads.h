// The two threads that notice a drag begun in another program and steer the probe: the hook
// thread, whose low-level mouse hook sees a left-button drag that starts outside the program's
// windows, and the worker, which moves the probe under the cursor and forwards what the probe read
// to the pop-over's drag observer. The drag manager starts and stops them.
//
// The hook procedure reaches the hook thread's data only through one process-wide slot,
// `drag_hook_shared_state`; one hook thread at a time owns it, under its own token. The worker's
// bounded waits measure against a `DeadlineClock` that tests replace.
//
//   std::thread hook([&] {
//     windows_dragndrop_hook_thread_main(desktop, std::move(events_tx), std::move(start_tx),
//                                        std::move(done_tx));
//   });
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "features/dragndrop/probe_report.h"
#include "platform/dragdrop/desktop.h"
#include "platform/msgloop/msgloop.h"
#include "utils/channel.h"
#include "utils/error.h"
#include "utils/thread_name.h"

namespace tw::features::dragndrop::windows {

inline constexpr char kHookThreadName[] = "tarnwhistle-windows-drag-hook";
inline constexpr char kWorkerThreadName[] = "tarnwhistle-windows-drag-worker";
inline constexpr char kHookAlreadyInstalledError[] =
    "windows-dragndrop-hook-shared-state-already-installed";
inline constexpr char kHookInstallError[] = "windows-dragndrop-hook-install";

struct DragHookEvent {
  enum class Kind { kStarted, kMoved, kEnded };
  Kind kind = Kind::kEnded;
  platform::dragdrop::Point point;  // kStarted, kMoved
  friend bool operator==(const DragHookEvent&, const DragHookEvent&) = default;
};

// A thread's last message: it has ended.
struct ThreadDone {};

// The hook thread's start report: its thread id, or the error that ended the start.
using HookStartReport = Result<std::uint32_t>;

// Where the bounded waits of the drag threads end.
class DeadlineClock {
 public:
  virtual ~DeadlineClock() = default;
  virtual std::chrono::steady_clock::time_point deadline_after(
      std::chrono::milliseconds wait) const = 0;
};
// The steady clock: a wait lasts what it says.
const DeadlineClock& steady_deadline_clock();

// The probe thread's join handle, shared by the drag manager and the worker; empty once joined.
struct ProbeSlot {
  std::mutex mutex;
  std::optional<JoinHandle> handle;
};

// -- the hook --

void windows_dragndrop_hook_thread_main(platform::dragdrop::Desktop& desktop,
                                        Sender<DragHookEvent> events,
                                        Sender<HookStartReport> start_report,
                                        Sender<ThreadDone> done);
std::intptr_t windows_dragndrop_mouse_hook_proc(platform::dragdrop::Desktop& desktop, int code,
                                                std::uint32_t message,
                                                const platform::dragdrop::MouseHookRecord& record);
void windows_dragndrop_hook_remove(platform::dragdrop::Desktop& desktop,
                                   platform::dragdrop::MouseHook hook, std::uint64_t token);
// Empties the slot if this token installed it.
Result<void> windows_dragndrop_hook_shared_state_clear(std::uint64_t token);
// Whether the slot is installed now, for tests.
bool drag_hook_shared_state_installed();
// At least the drag distance apart in either axis; each distance counts as at least 4 pixels.
bool drag_threshold_exceeded(const platform::dragdrop::Desktop& desktop,
                             platform::dragdrop::Point a, platform::dragdrop::Point b);
bool window_belongs_to_process(const platform::dragdrop::Desktop& desktop,
                               platform::dragdrop::ScreenWindow window, std::uint32_t process_id);

// -- the worker --

void windows_dragndrop_worker_thread_main(const DeadlineClock& clock,
                                          platform::msgloop::MessageSystem& messages,
                                          Receiver<DragHookEvent> hook_events,
                                          Receiver<ProbeReport> probe_reports,
                                          platform::msgloop::WindowId probe_window,
                                          std::shared_ptr<ProbeSlot> probe_record,
                                          Sender<ProbeReport> drag_events, Sender<ThreadDone> done);
// True to go on.
bool windows_dragndrop_worker_handle_probe_report(platform::msgloop::MessageSystem& messages,
                                                  ProbeReport report,
                                                  platform::msgloop::WindowId probe_window,
                                                  Sender<ProbeReport>& drag_events, bool dragging,
                                                  bool& reported);

}  // namespace tw::features::dragndrop::windows
