// The drag manager: starts the probe, worker and hook threads as one unit and stops them again.
//
// Activation starts them in the order probe, worker, hook, waits for the start reports of the
// probe and the hook, and undoes what it started when a later step fails, so that either all
// three run or none. Deactivation stops them in the order hook, probe, worker, collects every
// error, and forgets the threads only once all three are gone; a later deactivation retries what
// is left.
//
// Both calls hold the manager's lock through every wait: the start reports (no limit) and the
// done signals (2 s each, measured by the manager's `DeadlineClock`). They block the calling
// thread, so call them from a thread of the blocking pool (or a plain thread), never from a
// worker of the async run time or the main thread.
//
//   auto manager = std::make_shared<DragManager>(desktop);
//   auto [events_tx, events] = tw::make_channel<ProbeReport>(32);
//   co_await run_blocking(rt.blocking_executor(), [&] {
//     return windows_dragndrop_manager_activate(events_tx, *manager);
//   }, "drag-manager-activate");
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "features/dragndrop/probe_report.h"
#include "features/dragndrop/windows/drag_threads.h"
#include "platform/dragdrop/desktop.h"
#include "utils/channel.h"
#include "utils/error.h"

namespace tw::features::dragndrop::windows {

struct ActiveDragThreads {
  struct Hook {
    Receiver<ThreadDone> done;
    std::optional<JoinHandle> handle;
    std::uint32_t thread_id = 0;
  };
  struct Worker {
    Receiver<ThreadDone> done;
    std::optional<JoinHandle> handle;
  };
  struct Probe {
    std::shared_ptr<ProbeSlot> slot;
    platform::msgloop::WindowId window = 0;
    std::uint32_t thread_id = 0;
  };
  Hook hook;
  Worker worker;
  Probe probe;
};

// `clock` must outlive the threads the manager starts.
class DragManager {
 public:
  explicit DragManager(std::shared_ptr<platform::dragdrop::Desktop> desktop,
                       const DeadlineClock& clock = steady_deadline_clock())
      : desktop_(std::move(desktop)), clock_(clock) {}

  // Whether threads are recorded (all three, or what a failed stop left).
  bool is_active() const;

 private:
  friend Result<void> windows_dragndrop_manager_activate(Sender<ProbeReport> drag_events,
                                                         DragManager& manager);
  friend Result<void> windows_dragndrop_manager_deactivate(DragManager& manager);

  std::shared_ptr<platform::dragdrop::Desktop> desktop_;
  const DeadlineClock& clock_;
  mutable std::mutex mutex_;
  std::optional<ActiveDragThreads> threads_;
};

// `drag_events` is the sending end of the pop-over's drag-event channel (bounded, 32); the worker
// gets a clone.
Result<void> windows_dragndrop_manager_activate(Sender<ProbeReport> drag_events,
                                                DragManager& manager);
Result<void> windows_dragndrop_manager_deactivate(DragManager& manager);

}  // namespace tw::features::dragndrop::windows
