#include "features/dragndrop/windows/manager.h"

#include <fmt/format.h>

#include <string>
#include <vector>

#include "features/dragndrop/windows/ole_probe.h"

namespace tw::features::dragndrop::windows {
namespace msgloop = platform::msgloop;

namespace {

constexpr std::chrono::seconds kStopWait{2};
// What a receive on a channel whose senders are all gone says.
constexpr char kClosedChannelText[] = "receiving on a closed channel";
constexpr char kThreadPanicked[] = "windows-dragndrop-thread-panicked";
constexpr char kProbeThreadPanicked[] = "windows-dragndrop-probe-thread-panicked";

std::string joined_full_texts(const std::vector<Error>& errors) {
  std::string out;
  for (const auto& e : errors) {
    if (!out.empty()) out += "; ";
    out += e.full_text();
  }
  return out;
}

Result<JoinHandle> spawn(const char* name, std::move_only_function<void()> body,
                         const char* spawn_key) {
  auto handle = JoinHandle::spawn(name, std::move(body));
  if (!handle) return fail(std::move(handle).error().context(spawn_key));
  return handle;
}

// True when the thread has ended (its done signal came or its sender went), false on time-out.
bool wait_thread_done_2s(const DeadlineClock& clock, Receiver<ThreadDone>& done) {
  return done.receive_until(clock.deadline_after(kStopWait)).status != ReceiveStatus::kEmpty;
}

bool windows_dragndrop_probe_stopped(const ActiveDragThreads::Probe& probe) {
  std::lock_guard lock(probe.slot->mutex);
  return !probe.slot->handle.has_value();
}

Result<void> windows_dragndrop_probe_stop(msgloop::MessageSystem& messages,
                                          const ActiveDragThreads::Probe& probe) {
  if (windows_dragndrop_probe_stopped(probe)) return {};
  std::vector<Error> errors;
  if (!messages.post_message(probe.window, PROBE_MSG_QUIT)) {
    // The window is gone or refuses posts: its thread's loop still ends on a quit message.
    if (auto posted = messages.post_thread_message(probe.thread_id, msgloop::kQuit); !posted) {
      errors.emplace_back(
          fmt::format("windows-dragndrop-probe-stop-post-message: {}", posted.error().message()));
    }
  }
  std::optional<JoinHandle> handle;
  {
    std::lock_guard lock(probe.slot->mutex);
    handle = std::exchange(probe.slot->handle, std::nullopt);
  }
  if (handle) {
    if (auto joined = handle->join(kProbeThreadPanicked); !joined)
      errors.push_back(std::move(joined).error().context("windows-dragndrop-probe-stop-join"));
  }
  if (errors.empty()) return {};
  return fail(fmt::format("windows-dragndrop-probe-stop-errors: {}", joined_full_texts(errors)));
}

Result<void> windows_dragndrop_worker_stop(const DeadlineClock& clock,
                                           ActiveDragThreads::Worker& worker) {
  if (!worker.handle) return {};
  if (!wait_thread_done_2s(clock, worker.done))
    return fail("windows-dragndrop-worker-stop-timeout");
  auto handle = std::exchange(worker.handle, std::nullopt);
  return context(handle->join(kThreadPanicked), "windows-dragndrop-worker-stop-join");
}

Result<void> windows_dragndrop_hook_join(ActiveDragThreads::Hook& hook) {
  if (!hook.handle) return {};
  auto handle = std::exchange(hook.handle, std::nullopt);
  return context(handle->join(kThreadPanicked), "windows-dragndrop-hook-stop-join");
}

Result<void> stop_hook(const DeadlineClock& clock, msgloop::MessageSystem& messages,
                       ActiveDragThreads::Hook& hook) {
  if (hook.done.try_receive().status != ReceiveStatus::kEmpty)
    return windows_dragndrop_hook_join(hook);
  if (auto posted = messages.post_thread_message(hook.thread_id, msgloop::kQuit); !posted) {
    // A thread that has left its loop (a quit of an earlier stop that timed out) has no queue any
    // more and says it is done just after: that stop is no failure.
    if (wait_thread_done_2s(clock, hook.done)) return windows_dragndrop_hook_join(hook);
    return fail(
        fmt::format("windows-dragndrop-hook-stop-post-message: {}", posted.error().message()));
  }
  if (!wait_thread_done_2s(clock, hook.done)) return fail("windows-dragndrop-hook-stop-timeout");
  return windows_dragndrop_hook_join(hook);
}

// Ends a thread whose start failed and answers the start's error, or the join's.
Error joined_after_start_error(JoinHandle& handle, std::string_view panic_key, Error reported,
                               const char* join_key) {
  if (auto joined = handle.join(panic_key); !joined)
    return std::move(joined).error().context(join_key);
  return reported;
}

}  // namespace

bool DragManager::is_active() const {
  std::lock_guard lock(mutex_);
  return threads_.has_value();
}

Result<void> windows_dragndrop_manager_activate(Sender<ProbeReport> drag_events,
                                                DragManager& manager) {
  std::lock_guard lock(manager.mutex_);
  if (manager.threads_) return {};
  const std::shared_ptr<platform::dragdrop::Desktop> desktop = manager.desktop_;
  msgloop::MessageSystem& messages = desktop->messages();
  const DeadlineClock& clock = manager.clock_;

  auto [hook_tx, hook_rx] = make_unbounded_channel<DragHookEvent>();
  auto [reports_tx, reports_rx] = make_unbounded_channel<ProbeReport>();
  auto [probe_start_tx, probe_start_rx] = make_unbounded_channel<ProbeStartReport>();
  ActiveDragThreads threads;

  // The probe.
  auto probe_body = [desktop, tx = std::move(reports_tx),
                     start = std::move(probe_start_tx)]() mutable {
    windows_dragndrop_probe_thread_main(*desktop, std::move(tx), std::move(start));
  };
  auto probe =
      spawn(kProbeThreadName, std::move(probe_body), "windows-dragndrop-probe-thread-spawn");
  if (!probe) return fail(std::move(probe).error());
  auto probe_report = probe_start_rx.receive();
  if (!probe_report) {
    return fail(joined_after_start_error(
        *probe, kProbeThreadPanicked,
        Error(fmt::format("windows-dragndrop-probe-start-recv-error {}", kClosedChannelText)),
        "windows-dragndrop-probe-start-join"));
  }
  if (!*probe_report) {
    return fail(joined_after_start_error(*probe, kProbeThreadPanicked,
                                         std::move(*probe_report).error(),
                                         "windows-dragndrop-probe-error-join"));
  }
  threads.probe = {.slot = std::make_shared<ProbeSlot>(),
                   .window = (*probe_report)->window,
                   .thread_id = (*probe_report)->thread_id};
  threads.probe.slot->handle = std::move(*probe);

  // The worker.
  auto [worker_done_tx, worker_done_rx] = make_unbounded_channel<ThreadDone>();
  auto worker_body = [&clock, desktop, events = std::move(hook_rx), reports = std::move(reports_rx),
                      window = threads.probe.window, slot = threads.probe.slot, drag = drag_events,
                      done = std::move(worker_done_tx)]() mutable {
    windows_dragndrop_worker_thread_main(clock, desktop->messages(), std::move(events),
                                         std::move(reports), window, std::move(slot),
                                         std::move(drag), std::move(done));
  };
  auto worker =
      spawn(kWorkerThreadName, std::move(worker_body), "windows-dragndrop-worker-thread-spawn");
  if (!worker) {
    Error error = std::move(worker).error();
    if (auto stopped = windows_dragndrop_probe_stop(messages, threads.probe); !stopped) {
      error.context(fmt::format("windows-dragndrop-worker-start-after-probe-start cleanup_error={}",
                                stopped.error().full_text()));
    }
    return fail(std::move(error));
  }
  threads.worker = {.done = std::move(worker_done_rx), .handle = std::move(*worker)};

  // The hook.
  auto [hook_start_tx, hook_start_rx] = make_unbounded_channel<HookStartReport>();
  auto [hook_done_tx, hook_done_rx] = make_unbounded_channel<ThreadDone>();
  auto hook_body = [desktop, events = std::move(hook_tx), start = std::move(hook_start_tx),
                    done = std::move(hook_done_tx)]() mutable {
    windows_dragndrop_hook_thread_main(*desktop, std::move(events), std::move(start),
                                       std::move(done));
  };
  std::optional<Error> hook_error;
  auto hook = spawn(kHookThreadName, std::move(hook_body), "windows-dragndrop-hook-thread-spawn");
  if (!hook) {
    hook_error = std::move(hook).error();
  } else if (auto report = hook_start_rx.receive(); !report) {
    hook_error = joined_after_start_error(
        *hook, kThreadPanicked,
        Error(fmt::format("windows-dragndrop-hook-start-recv-error {}", kClosedChannelText)),
        "windows-dragndrop-hook-start-join");
  } else if (!*report) {
    hook_error = joined_after_start_error(*hook, kThreadPanicked, std::move(*report).error(),
                                          "windows-dragndrop-hook-error-join");
  } else {
    threads.hook = {
        .done = std::move(hook_done_rx), .handle = std::move(*hook), .thread_id = **report};
  }
  if (hook_error) {
    std::vector<Error> cleanup;
    if (auto stopped = windows_dragndrop_probe_stop(messages, threads.probe); !stopped)
      cleanup.push_back(
          std::move(stopped).error().context("windows-dragndrop-hook-start-after-probe-start"));
    if (auto stopped = windows_dragndrop_worker_stop(clock, threads.worker); !stopped)
      cleanup.push_back(
          std::move(stopped).error().context("windows-dragndrop-hook-start-after-worker-start"));
    if (!cleanup.empty()) {
      hook_error->context(
          fmt::format("windows-dragndrop-hook-start-cleanup-errors cleanup_errors={}",
                      joined_full_texts(cleanup)));
    }
    return fail(std::move(*hook_error));
  }

  manager.threads_ = std::move(threads);
  return {};
}

Result<void> windows_dragndrop_manager_deactivate(DragManager& manager) {
  std::lock_guard lock(manager.mutex_);
  if (!manager.threads_) return {};
  ActiveDragThreads& threads = *manager.threads_;
  msgloop::MessageSystem& messages = manager.desktop_->messages();
  std::vector<Error> errors;
  if (threads.hook.handle) {
    if (auto stopped = stop_hook(manager.clock_, messages, threads.hook); !stopped)
      errors.push_back(std::move(stopped).error().context("windows-dragndrop-hook-stop"));
  }
  if (auto stopped = windows_dragndrop_probe_stop(messages, threads.probe); !stopped)
    errors.push_back(std::move(stopped).error().context("windows-dragndrop-probe-stop"));
  // The worker ends only once the hook's and the probe's channels have closed.
  if (!threads.hook.handle && windows_dragndrop_probe_stopped(threads.probe)) {
    if (auto stopped = windows_dragndrop_worker_stop(manager.clock_, threads.worker); !stopped)
      errors.push_back(std::move(stopped).error().context("windows-dragndrop-worker-stop"));
  }
  if (!threads.hook.handle && windows_dragndrop_probe_stopped(threads.probe) &&
      !threads.worker.handle)
    manager.threads_.reset();
  if (errors.empty()) return {};
  return fail(fmt::format("windows-dragndrop-deactivate-errors: {}", joined_full_texts(errors)));
}

}  // namespace tw::features::dragndrop::windows
