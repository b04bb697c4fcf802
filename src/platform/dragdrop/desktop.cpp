/*
 * Simulates a screen, its mouse input and drags from other programs, so that hooks and drop
 * targets can run without a real desktop. A drag step goes to the mouse hooks first, then
 * track_target compares the window under the cursor with the last one and call_target runs the
 * target's method on the window's thread. One non-recursive mutex guards the shared state. Hooks
 * and the targets' drag methods run with it unlocked, because they may call back into the desktop;
 * methods ending in _locked expect the caller to hold it.
 */
#include "platform/dragdrop/desktop.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cmath>
#include <utility>

namespace tw::platform::dragdrop {

Desktop::Desktop(std::shared_ptr<msgloop::MessageSystem> messages)
    : messages_(std::move(messages)) {}

Desktop::~Desktop() {
  std::map<msgloop::WindowId, DropTarget*> targets;
  {
    std::lock_guard lock(mutex_);
    // The map is emptied under the lock but the references are given back after it, so a target
    // whose release() calls the desktop does not deadlock.
    targets.swap(targets_);
  }
  for (auto& [window, target] : targets)
    target->release();
}

void Desktop::attach_shell(const std::shared_ptr<shell::App>& app) {
  std::lock_guard lock(mutex_);
  // Held weakly: the desktop does not keep the app alive, and once it is gone its windows drop off
  // the screen.
  shell_ = app;
}

ScreenWindow Desktop::place_window(Rect rect, std::uint32_t process_id, ScreenWindow parent) {
  std::lock_guard lock(mutex_);
  // Ids only grow, so the map's key order is also the order of placement, which
  // window_from_point_locked relies on for stacking.
  const ScreenWindow id = next_foreign_++;
  foreign_.emplace(id, Foreign{.rect = rect, .process = process_id, .parent = parent});
  return id;
}

void Desktop::remove_window(ScreenWindow window) {
  std::lock_guard lock(mutex_);
  foreign_.erase(window);
}

std::vector<std::pair<ScreenWindow, Rect>> Desktop::shell_windows_locked() const {
  std::vector<std::pair<ScreenWindow, Rect>> out;
  const auto app = shell_.lock();
  if (!app) return out;
  for (const auto& window : app->windows()) {
    const auto s = window.snapshot();
    if (s.destroyed) continue;
    // A handle belongs to a label and is kept once given; the counter moves only when a label is
    // new. The first label gets 2^48, the next 2^48 + 1, well above the ids of placed windows,
    // which start at 2^40.
    auto [it, added] = shell_handles_.try_emplace(s.label, next_shell_handle_);
    if (added) ++next_shell_handle_;
    // A hidden window has its handle by now but covers no part of the screen.
    if (!s.visible) continue;
    out.emplace_back(it->second, Rect{static_cast<std::int32_t>(std::lround(s.position.x)),
                                      static_cast<std::int32_t>(std::lround(s.position.y)),
                                      static_cast<std::int32_t>(std::lround(s.inner_size.width)),
                                      static_cast<std::int32_t>(std::lround(s.inner_size.height))});
  }
  return out;
}

std::optional<ScreenWindow> Desktop::shell_window(std::string_view label) const {
  std::lock_guard lock(mutex_);
  const auto app = shell_.lock();
  if (!app || !app->get_window(label)) return std::nullopt;
  (void)shell_windows_locked();
  // The call above is made only for its side effect of giving out handles, so a window that no
  // lookup has met yet is found here.
  const auto it = shell_handles_.find(std::string(label));
  if (it == shell_handles_.end()) return std::nullopt;
  return it->second;
}

ScreenWindow Desktop::window_from_point_locked(Point p) const {
  // The message layer keeps no stacking order of its own: its topmost windows lie above
  // everything, the others above the shell's windows.
  std::optional<ScreenWindow> plain;
  // The loop goes on after a plain hit, because a topmost window later in the list still wins. If
  // plain window 3 and topmost window 5 both cover the point, the answer is 5 whichever is listed
  // first.
  for (const msgloop::WindowId id : messages_->windows()) {
    const auto a = messages_->attributes(id);
    if (!a || !a->shown || !Rect{a->x, a->y, a->width, a->height}.contains(p)) continue;
    if (a->topmost) return id;
    if (!plain) plain = id;
  }
  if (plain) return *plain;
  for (const auto& [handle, rect] : shell_windows_locked())
    if (rect.contains(p)) return handle;
  // Walked backwards so that the window placed last is found first.
  for (auto it = foreign_.rbegin(); it != foreign_.rend(); ++it)
    if (it->second.rect.contains(p)) return it->first;
  return 0;
}

ScreenWindow Desktop::window_from_point(Point p) const {
  std::lock_guard lock(mutex_);
  return window_from_point_locked(p);
}

// Climbs from parent to parent through the placed windows. The chain may end in a message window
// or a shell window, as a placed window can name either as its parent; an id that none of the
// three groups knows gives 0.
ScreenWindow Desktop::root_window(ScreenWindow window) const {
  std::lock_guard lock(mutex_);
  ScreenWindow current = window;
  for (;;) {
    const auto it = foreign_.find(current);
    if (it == foreign_.end()) break;
    if (it->second.parent == 0) return current;
    current = it->second.parent;
  }
  if (messages_->window_thread(current)) return current;
  for (const auto& [label, handle] : shell_handles_)
    if (handle == current) return current;
  return 0;
}

std::uint32_t Desktop::window_process(ScreenWindow window) const {
  std::lock_guard lock(mutex_);
  if (const auto it = foreign_.find(window); it != foreign_.end()) return it->second.process;
  if (messages_->window_thread(window)) return current_process_id();
  for (const auto& [label, handle] : shell_handles_)
    if (handle == window) return current_process_id();
  return 0;
}

std::uint32_t Desktop::current_process_id() const {
  return static_cast<std::uint32_t>(::getpid());
}

Point Desktop::cursor() const {
  std::lock_guard lock(mutex_);
  return cursor_;
}

bool Desktop::alt_pressed() const {
  std::lock_guard lock(mutex_);
  return alt_;
}

void Desktop::set_alt_pressed(bool pressed) {
  std::lock_guard lock(mutex_);
  alt_ = pressed;
}

std::pair<int, int> Desktop::drag_distance() const {
  std::lock_guard lock(mutex_);
  return {drag_x_, drag_y_};
}

void Desktop::set_drag_distance(int horizontal, int vertical) {
  std::lock_guard lock(mutex_);
  drag_x_ = horizontal;
  drag_y_ = vertical;
}

Result<void> Desktop::ole_initialize() {
  std::lock_guard lock(mutex_);
  // An armed failure is used up by this one call, and the thread's count stays as it was.
  if (fail_ole_) return fail(*std::exchange(fail_ole_, std::nullopt));
  ++ole_[std::this_thread::get_id()];
  return {};
}

void Desktop::ole_uninitialize() {
  std::lock_guard lock(mutex_);
  const auto it = ole_.find(std::this_thread::get_id());
  // Calls nest: after two initialisations and one uninitialisation the count is 1 and the thread
  // still counts as initialised. The entry goes at zero, since other methods take its mere
  // presence as the answer. A call without a matching initialisation does nothing.
  if (it != ole_.end() && --it->second == 0) ole_.erase(it);
}

bool Desktop::ole_initialized() const {
  std::lock_guard lock(mutex_);
  return ole_.contains(std::this_thread::get_id());
}

std::size_t Desktop::ole_initialized_threads() const {
  std::lock_guard lock(mutex_);
  return ole_.size();
}

void Desktop::fail_next_ole_initialize(std::string result_text) {
  std::lock_guard lock(mutex_);
  fail_ole_ = std::move(result_text);
}

Result<void> Desktop::register_drop_target(msgloop::WindowId window, DropTarget* target) {
  const auto thread = messages_->window_thread(window);
  std::lock_guard lock(mutex_);
  if (fail_registration_) return fail(*std::exchange(fail_registration_, std::nullopt));
  if (!thread) return fail(fmt::format("no window {}", window));
  if (!ole_.contains(std::this_thread::get_id()))
    return fail("OLE is not initialised on the registering thread");
  if (targets_.contains(window))
    return fail(fmt::format("window {} already has a drop target", window));
  // The reference is taken only after the checks pass, so a refused registration leaves the count
  // alone. add_ref() runs under the lock here and must not call the desktop.
  target->add_ref();
  targets_.emplace(window, target);
  return {};
}

Result<void> Desktop::revoke_drop_target(msgloop::WindowId window) {
  DropTarget* target = nullptr;
  {
    std::lock_guard lock(mutex_);
    const auto it = targets_.find(window);
    if (it == targets_.end()) return fail(fmt::format("window {} has no drop target", window));
    target = it->second;
    targets_.erase(it);
  }
  // Released after the lock is dropped and the entry is gone, as this may be the last reference. A
  // call already running holds a reference of its own.
  target->release();
  return {};
}

bool Desktop::has_drop_target(msgloop::WindowId window) const {
  std::lock_guard lock(mutex_);
  return targets_.contains(window);
}

void Desktop::fail_next_drop_target_registration(std::string result_text) {
  std::lock_guard lock(mutex_);
  fail_registration_ = std::move(result_text);
}

msgloop::WindowId Desktop::target_under_locked(Point p) const {
  // Only the window the cursor lies over counts: a window without a target hides the ones below.
  const ScreenWindow top = window_from_point_locked(p);
  return targets_.contains(top) ? top : 0;
}

void Desktop::call_target(msgloop::WindowId window,
                          const std::function<std::uint32_t(DropTarget&)>& call, bool answers) {
  DropTarget* target = nullptr;
  {
    std::lock_guard lock(mutex_);
    const auto it = targets_.find(window);
    if (it == targets_.end()) return;
    target = it->second;
    // This extra reference keeps the target alive if it is revoked while the call is under way.
    target->add_ref();
  }
  // Stays empty if the window has no thread or the call never ran, and then no effect is recorded.
  // The lambda writes to this local, so send_to_thread must be done with it when it returns.
  std::optional<std::uint32_t> effect;
  if (const auto thread = messages_->window_thread(window))
    (void)messages_->send_to_thread(*thread, [&] { effect = call(*target); });
  target->release();
  std::lock_guard lock(mutex_);
  if (answers && effect) effects_.push_back(*effect);
}

void Desktop::track_target(Point p) {
  msgloop::WindowId before = 0;
  msgloop::WindowId under = 0;
  std::shared_ptr<const DataObject> data;
  {
    std::lock_guard lock(mutex_);
    cursor_ = p;
    if (!drag_) return;
    before = drag_->target;
    under = target_under_locked(p);
    // The new target is stored before any target is called, so the next step compares against it.
    // The copied pointer keeps the data alive if the drag ends during the calls.
    drag_->target = under;
    data = drag_->data;
  }
  const DataObject* offered = data.get();
  if (under == before) {
    if (under)
      call_target(
          under, [&](DropTarget& t) { return t.drag_over(p); }, true);
    return;
  }
  // Leave comes before enter. Moving from window 3 to window 5 gives drag_leave on 3 and
  // drag_enter on 5, with no drag_over; moving from 3 to a spot without a target gives only the
  // leave.
  if (before) {
    call_target(
        before,
        [](DropTarget& t) {
          t.drag_leave();
          return kDropEffectNone;
        },
        false);
  }
  if (under)
    call_target(
        under, [&](DropTarget& t) { return t.drag_enter(offered, p); }, true);
}

Result<MouseHook> Desktop::install_mouse_hook(MouseHookProcedure procedure) {
  std::lock_guard lock(mutex_);
  if (fail_hook_) return fail(*std::exchange(fail_hook_, std::nullopt));
  // The thread's id, as the message layer numbers it; attaching twice answers the same id.
  const std::uint32_t thread = messages_->attach_thread();
  const MouseHook id = next_hook_++;
  // The procedure is shared so that mouse_message can go on using its copy when a hook is removed
  // during a call.
  hooks_.emplace(id,
                 Hook{thread, std::make_shared<const MouseHookProcedure>(std::move(procedure))});
  return id;
}

bool Desktop::remove_mouse_hook(MouseHook hook) {
  std::lock_guard lock(mutex_);
  return hooks_.erase(hook) > 0;
}

void Desktop::fail_next_mouse_hook_install(std::string system_text) {
  std::lock_guard lock(mutex_);
  fail_hook_ = std::move(system_text);
}

std::intptr_t Desktop::call_next_hook(int, std::uint32_t, const MouseHookRecord&) {
  std::lock_guard lock(mutex_);
  // No further hook is called from here; the call is only counted. With two hooks and one message
  // that one of them swallows, hook_calls_passed_on() gives {2, 1}.
  ++passed_on_;
  return 0;
}

std::vector<std::uint32_t> Desktop::mouse_hook_threads() const {
  std::lock_guard lock(mutex_);
  std::vector<std::uint32_t> out;
  for (const auto& [id, hook] : hooks_)
    out.push_back(hook.thread);
  return out;
}

std::pair<std::size_t, std::size_t> Desktop::hook_calls_passed_on() const {
  std::lock_guard lock(mutex_);
  return {hook_calls_, passed_on_};
}

void Desktop::mouse_message(std::uint32_t message, Point at) {
  std::vector<Hook> hooks;
  {
    std::lock_guard lock(mutex_);
    cursor_ = at;
    // Copied so that a hook can install or remove hooks while it runs; such changes count from the
    // next message.
    for (const auto& [id, hook] : hooks_)
      hooks.push_back(hook);
    hook_calls_ += hooks.size();
  }
  const MouseHookRecord record{.pt = at};
  for (const auto& hook : hooks) {
    (void)messages_->send_to_thread(hook.thread,
                                    [&] { (void)(*hook.procedure)(0, message, record); });
  }
}

void Desktop::mouse_press(Point at) {
  mouse_message(kLeftButtonDown, at);
}

void Desktop::mouse_move(Point to) {
  mouse_message(kMouseMove, to);
}

void Desktop::mouse_release() {
  mouse_message(kLeftButtonUp, cursor());
}

void Desktop::begin_external_drag(Point at, DataObject data) {
  // Hooks see the press before the drag exists. The new drag starts with target 0, so track_target
  // answers with drag_enter if a target lies under the point.
  mouse_press(at);
  {
    std::lock_guard lock(mutex_);
    drag_ = Drag{.data = std::make_shared<const DataObject>(std::move(data))};
  }
  track_target(at);
}

void Desktop::move_external_drag(Point to) {
  mouse_move(to);
  track_target(to);
}

void Desktop::release_external_drag() {
  mouse_release();
  std::optional<Drag> drag;
  Point at;
  {
    std::lock_guard lock(mutex_);
    drag = std::exchange(drag_, std::nullopt);
    at = cursor_;
  }
  // The drop goes to the target found by the last tracking step, without another look at the
  // screen. A release over no target ends the drag and records nothing.
  if (!drag || !drag->target) return;
  const DataObject* offered = drag->data.get();
  call_target(
      drag->target, [&](DropTarget& t) { return t.drop(offered, at); }, true);
}

std::vector<std::uint32_t> Desktop::answered_effects() const {
  std::lock_guard lock(mutex_);
  return effects_;
}

}  // namespace tw::platform::dragdrop
