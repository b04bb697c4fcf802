#include "features/dragndrop/windows/drag_threads.h"

#include <fmt/format.h>

#include <atomic>
#include <cstdlib>
#include <system_error>

#include "features/dragndrop/windows/ole_probe.h"
#include "utils/panic_hook.h"
#include "utils/thread_name.h"

namespace tw::features::dragndrop::windows {
namespace dragdrop = platform::dragdrop;
namespace msgloop = platform::msgloop;
using dragdrop::Point;

namespace {

constexpr std::chrono::milliseconds kWorkerPoll{8};

class SteadyDeadlineClock final : public DeadlineClock {
 public:
  std::chrono::steady_clock::time_point deadline_after(
      std::chrono::milliseconds wait) const override {
    return std::chrono::steady_clock::now() + wait;
  }
};

// `drag_hook_shared_state`: created on first use and never freed.
struct DragHookSharedState {
  std::mutex mutex;
  std::optional<Sender<DragHookEvent>> sender;
  std::uint64_t token = 0;
  Point press;
  Point last;
  bool armed = false;
  bool dragging = false;
};

DragHookSharedState& drag_hook_shared_state() {
  static auto* state = new DragHookSharedState;
  return *state;
}

std::atomic<std::uint64_t> drag_hook_token_counter{1};

void reset_points(DragHookSharedState& s) {
  s.press = {};
  s.last = {};
  s.armed = false;
  s.dragging = false;
}

Result<dragdrop::MouseHook> install_hook(dragdrop::Desktop& desktop, std::uint64_t token,
                                         Sender<DragHookEvent> events) {
  {
    auto& slot = drag_hook_shared_state();
    std::lock_guard lock(slot.mutex);
    if (slot.sender) return fail(kHookAlreadyInstalledError);
    slot.sender = std::move(events);
    slot.token = token;
    reset_points(slot);
  }
  auto hook = desktop.install_mouse_hook(
      [&desktop](int code, std::uint32_t message, const dragdrop::MouseHookRecord& record) {
        return windows_dragndrop_mouse_hook_proc(desktop, code, message, record);
      });
  if (!hook) {
    // The clear cannot fail here: only a poisoned lock would make it.
    (void)windows_dragndrop_hook_shared_state_clear(token);
    return fail(fmt::format("{}: {}", kHookInstallError, hook.error().message()));
  }
  return *hook;
}

// Centres the probe on the cursor. Sign-extended, so that a probe left of or above the screen's
// origin lands there.
void show_probe_at(msgloop::MessageSystem& messages, msgloop::WindowId probe, Point p) {
  const std::intptr_t x = static_cast<std::intptr_t>(p.x) - kProbeSize / 2;
  const std::intptr_t y = static_cast<std::intptr_t>(p.y) - kProbeSize / 2;
  (void)messages.post_message(probe, PROBE_MSG_SHOW_AT, static_cast<std::uintptr_t>(x), y);
}

void hide_probe(msgloop::MessageSystem& messages, msgloop::WindowId probe) {
  (void)messages.post_message(probe, PROBE_MSG_HIDE);
}

TryReceive<DragHookEvent> receive_without_limit(Receiver<DragHookEvent>& events) {
  auto v = events.receive();
  if (!v) return {.status = ReceiveStatus::kClosed};
  return {.status = ReceiveStatus::kValue, .value = std::move(v)};
}

}  // namespace

const DeadlineClock& steady_deadline_clock() {
  static const SteadyDeadlineClock clock;
  return clock;
}

// -- the hook --

bool drag_threshold_exceeded(const dragdrop::Desktop& desktop, Point a, Point b) {
  const auto [cx, cy] = desktop.drag_distance();
  const int horizontal = cx < 5 ? 4 : cx;
  const int vertical = cy < 5 ? 4 : cy;
  return std::abs(static_cast<std::int64_t>(b.x) - a.x) >= horizontal ||
         std::abs(static_cast<std::int64_t>(b.y) - a.y) >= vertical;
}

bool window_belongs_to_process(const dragdrop::Desktop& desktop, dragdrop::ScreenWindow window,
                               std::uint32_t process_id) {
  const std::uint32_t owner = desktop.window_process(window);
  return owner != 0 && owner == process_id;
}

std::intptr_t windows_dragndrop_mouse_hook_proc(dragdrop::Desktop& desktop, int code,
                                                std::uint32_t message,
                                                const dragdrop::MouseHookRecord& record) {
  if (code >= 0) {
    const Point p = record.pt;
    auto& s = drag_hook_shared_state();
    std::lock_guard lock(s.mutex);
    if (s.sender) {
      switch (message) {
        case dragdrop::kLeftButtonDown: {
          const std::uint32_t self = desktop.current_process_id();
          const dragdrop::ScreenWindow under = desktop.window_from_point(p);
          bool ours = false;
          if (under) {
            ours = window_belongs_to_process(desktop, under, self);
            if (!ours) {
              const dragdrop::ScreenWindow root = desktop.root_window(under);
              ours = root && window_belongs_to_process(desktop, root, self);
            }
          }
          s.armed = !ours;
          s.press = p;
          s.last = p;
          s.dragging = false;
          break;
        }
        case dragdrop::kMouseMove:
          if (!s.armed) break;
          if (!s.dragging) {
            if (drag_threshold_exceeded(desktop, s.press, p)) {
              s.dragging = true;
              s.last = p;
              (void)s.sender->try_send({.kind = DragHookEvent::Kind::kStarted, .point = p});
            }
          } else if (drag_threshold_exceeded(desktop, s.last, p)) {
            s.last = p;
            (void)s.sender->try_send({.kind = DragHookEvent::Kind::kMoved, .point = p});
          }
          break;
        case dragdrop::kLeftButtonUp:
          if (s.dragging) (void)s.sender->try_send({.kind = DragHookEvent::Kind::kEnded});
          reset_points(s);
          break;
        default:
          break;
      }
    }
  }
  return desktop.call_next_hook(code, message, record);
}

Result<void> windows_dragndrop_hook_shared_state_clear(std::uint64_t token) {
  auto& s = drag_hook_shared_state();
  std::optional<Sender<DragHookEvent>> dropped;
  std::lock_guard lock(s.mutex);
  if (s.sender && s.token == token) {
    dropped = std::exchange(s.sender, std::nullopt);
    reset_points(s);
  }
  return {};
}

bool drag_hook_shared_state_installed() {
  auto& s = drag_hook_shared_state();
  std::lock_guard lock(s.mutex);
  return s.sender.has_value();
}

void windows_dragndrop_hook_remove(dragdrop::Desktop& desktop, dragdrop::MouseHook hook,
                                   std::uint64_t token) {
  (void)desktop.remove_mouse_hook(hook);
  (void)windows_dragndrop_hook_shared_state_clear(token);
}

void windows_dragndrop_hook_thread_main(dragdrop::Desktop& desktop, Sender<DragHookEvent> events,
                                        Sender<HookStartReport> start_report,
                                        Sender<ThreadDone> done) {
  msgloop::MessageSystem& messages = desktop.messages();
  const std::uint32_t thread_id = messages.attach_thread();
  const std::uint64_t token = drag_hook_token_counter.fetch_add(1);
  auto hook = install_hook(desktop, token, std::move(events));
  if (!hook) {
    (void)start_report.send(fail(std::move(hook).error()));
  } else if (!start_report.send(thread_id)) {
    windows_dragndrop_hook_remove(desktop, *hook, token);
  } else {
    msgloop::Message m;
    while (messages.get_message(m))
      (void)messages.dispatch_message(m);
    windows_dragndrop_hook_remove(desktop, *hook, token);
  }
  start_report = {};
  messages.detach_thread();
  (void)done.send(ThreadDone{});
}

// -- the worker --

bool windows_dragndrop_worker_handle_probe_report(msgloop::MessageSystem& messages,
                                                  ProbeReport report, msgloop::WindowId probe,
                                                  Sender<ProbeReport>& drag_events, bool dragging,
                                                  bool& reported) {
  if (!dragging) return true;
  switch (report.kind) {
    case ProbeReport::Kind::kFiles:
    case ProbeReport::Kind::kEmpty:
      if (reported) return true;
      hide_probe(messages, probe);
      reported = true;
      return drag_events.send(std::move(report));
    case ProbeReport::Kind::kLeft:
      // The next move shows the probe again, since nothing was read yet.
      if (!reported) hide_probe(messages, probe);
      return true;
  }
  return true;
}

void windows_dragndrop_worker_thread_main(
    const DeadlineClock& clock, msgloop::MessageSystem& messages,
    Receiver<DragHookEvent> hook_events, Receiver<ProbeReport> probe_reports,
    msgloop::WindowId probe, std::shared_ptr<ProbeSlot> probe_record,
    Sender<ProbeReport> drag_events, Sender<ThreadDone> done) {
  bool dragging = false;
  bool reported = false;
  bool hook_closed = false;
  bool probe_closed = false;
  const auto handle = [&](ProbeReport report) {
    return windows_dragndrop_worker_handle_probe_report(messages, std::move(report), probe,
                                                        drag_events, dragging, reported);
  };
  for (;;) {
    if (hook_closed && probe_closed) break;
    if (!probe_closed) {
      for (;;) {
        auto r = probe_reports.try_receive();
        if (r.status == ReceiveStatus::kEmpty) break;
        if (r.status == ReceiveStatus::kClosed || !handle(std::move(*r.value))) {
          probe_closed = true;
          break;
        }
      }
    }
    if (hook_closed) {
      auto r = probe_reports.receive_until(clock.deadline_after(kWorkerPoll));
      if (r.status == ReceiveStatus::kValue) {
        if (!handle(std::move(*r.value))) break;
      } else if (r.status == ReceiveStatus::kClosed) {
        probe_closed = true;
      }
      continue;
    }
    auto e = dragging ? hook_events.receive_until(clock.deadline_after(kWorkerPoll))
                      : receive_without_limit(hook_events);
    if (e.status == ReceiveStatus::kEmpty) continue;
    if (e.status == ReceiveStatus::kClosed) {
      hook_closed = true;
      continue;
    }
    if (e.value->kind == DragHookEvent::Kind::kEnded) {
      hide_probe(messages, probe);
      if (!drag_events.send(ProbeReport::empty())) break;
      dragging = false;
      reported = false;
    } else {
      dragging = true;
      if (!reported) show_probe_at(messages, probe, e.value->point);
    }
  }
  drag_events = {};
  probe_record.reset();
  probe_reports = {};
  hook_events = {};
  (void)done.send(ThreadDone{});
}

}  // namespace tw::features::dragndrop::windows
