#include "features/dragndrop/windows/ole_probe.h"

#include <fmt/format.h>

#include <map>
#include <mutex>

namespace tw::features::dragndrop::windows {
namespace dragdrop = platform::dragdrop;
namespace msgloop = platform::msgloop;

namespace {

// `drag_probe_window_class_registered`, one flag per message system: the class outlives every
// probe thread, and a refused registration leaves the flag down so that the next start tries
// again. Keyed by owner so that a message system made after another one has gone is new here.
struct ClassFlags {
  std::mutex mutex;
  std::map<std::weak_ptr<msgloop::MessageSystem>, bool, std::owner_less<>> registered;
};

ClassFlags& drag_probe_window_class_registered() {
  static ClassFlags* flags = new ClassFlags;
  return *flags;
}

Result<void> register_probe_class(const std::shared_ptr<msgloop::MessageSystem>& messages) {
  auto& flags = drag_probe_window_class_registered();
  std::lock_guard lock(flags.mutex);
  bool& registered = flags.registered[messages];
  if (registered) return {};
  msgloop::MessageSystem* system = messages.get();
  auto done = messages->register_class(
      {.name = kProbeWindowClass,
       .procedure = [system](msgloop::WindowId w, const msgloop::Message& m) {
         return windows_dragndrop_probe_wnd_proc(*system, w, m);
       }});
  if (!done) return fail(fmt::format("{}: {}", kProbeRegisterClassError, done.error().message()));
  registered = true;
  return {};
}

// What the thread holds while it runs; `windows_dragndrop_probe_window_cleanup` gives it all back.
struct ProbeWindowGuard {
  dragdrop::Desktop& desktop;
  msgloop::WindowId window = 0;
  ProbeDropTarget* target = nullptr;
  bool ole_initialized = false;

  ~ProbeWindowGuard() { windows_dragndrop_probe_window_cleanup(); }

  void windows_dragndrop_probe_window_cleanup() {
    if (window) {
      (void)desktop.revoke_drop_target(window);
      (void)desktop.messages().destroy_window(window);
      window = 0;
      if (target) std::exchange(target, nullptr)->release();
    }
    if (ole_initialized) {
      desktop.ole_uninitialize();
      ole_initialized = false;
    }
  }
};

Result<ProbeStarted> start_probe(ProbeWindowGuard& guard, Sender<ProbeReport>& reports,
                                 std::uint32_t thread_id) {
  dragdrop::Desktop& desktop = guard.desktop;
  if (auto ole = desktop.ole_initialize(); !ole)
    return fail(std::move(ole).error().context(kProbeOleInitializeError));
  guard.ole_initialized = true;
  TW_TRY(register_probe_class(desktop.shared_messages()));
  auto window = desktop.messages().create_window(kProbeWindowClass, {.width = kProbeSize,
                                                                     .height = kProbeSize,
                                                                     .topmost = true,
                                                                     .no_activate = true,
                                                                     .tool_window = true});
  if (!window)
    return fail(fmt::format("{}: {}", kProbeCreateWindowError, window.error().message()));
  guard.window = *window;
  // Opacity 1 of 255: drawn, so that drags enter it, yet invisible.
  if (auto a = desktop.messages().attributes(*window)) {
    a->layered_alpha = 1;
    a->shown = false;
    (void)desktop.messages().set_attributes(*window, *a);
  }
  auto* target = new ProbeDropTarget(desktop, std::move(reports));
  if (auto registered = desktop.register_drop_target(*window, target); !registered) {
    target->release();
    guard.windows_dragndrop_probe_window_cleanup();
    return fail(std::move(registered).error().context(kProbeRegisterDropTargetError));
  }
  guard.target = target;
  return ProbeStarted{.window = *window, .thread_id = thread_id};
}

}  // namespace

std::uint32_t ProbeDropTarget::add_ref() {
  return ++references_;
}

std::uint32_t ProbeDropTarget::release() {
  const std::uint32_t left = --references_;
  if (left == 0) delete this;
  return left;
}

std::uint32_t ProbeDropTarget::drag_enter(const dragdrop::DataObject* data, dragdrop::Point) {
  if (!data || !data->files) {
    (void)reports_.try_send(ProbeReport::empty());
    return dragdrop::kDropEffectNone;
  }
  std::vector<std::string> paths;
  for (const auto& name : *data->files)
    if (!name.empty()) paths.push_back(name);
  (void)reports_.try_send(paths.empty()
                              ? ProbeReport::empty()
                              : ProbeReport::files(std::move(paths), alt_key_pressed(desktop_)));
  return dragdrop::kDropEffectNone;
}

std::uint32_t ProbeDropTarget::drag_over(dragdrop::Point) {
  return dragdrop::kDropEffectNone;
}

void ProbeDropTarget::drag_leave() {
  (void)reports_.try_send(ProbeReport::left());
}

std::uint32_t ProbeDropTarget::drop(const dragdrop::DataObject*, dragdrop::Point) {
  return dragdrop::kDropEffectNone;
}

std::intptr_t windows_dragndrop_probe_wnd_proc(msgloop::MessageSystem& messages,
                                               msgloop::WindowId window,
                                               const msgloop::Message& message) {
  switch (message.message) {
    case PROBE_MSG_SHOW_AT:
      if (auto a = messages.attributes(window)) {
        a->x = static_cast<std::int32_t>(message.wparam);
        a->y = static_cast<std::int32_t>(message.lparam);
        a->width = kProbeSize;
        a->height = kProbeSize;
        a->topmost = true;
        a->shown = true;
        (void)messages.set_attributes(window, *a);
      }
      break;
    case PROBE_MSG_HIDE:
      if (auto a = messages.attributes(window)) {
        a->shown = false;
        (void)messages.set_attributes(window, *a);
      }
      break;
    case PROBE_MSG_QUIT:
      messages.post_quit_message(0);
      break;
    default:
      break;
  }
  return 0;
}

void windows_dragndrop_probe_thread_main(dragdrop::Desktop& desktop, Sender<ProbeReport> reports,
                                         Sender<ProbeStartReport> start_report) {
  msgloop::MessageSystem& messages = desktop.messages();
  const std::uint32_t thread_id = messages.attach_thread();
  {
    ProbeWindowGuard guard{.desktop = desktop};
    auto started = start_probe(guard, reports, thread_id);
    if (!started) {
      guard.windows_dragndrop_probe_window_cleanup();
      reports = {};
      (void)start_report.send(std::move(started));
    } else if (start_report.send(*started)) {
      msgloop::Message m;
      while (messages.get_message(m))
        (void)messages.dispatch_message(m);
    }
  }
  start_report = {};
  messages.detach_thread();
}

}  // namespace tw::features::dragndrop::windows
