#include "platform/shell/window.h"

#include "platform/shell/app.h"
#include "platform/shell/window_impl.h"

#include <fmt/format.h>

#include <atomic>

namespace tw::platform::shell {

namespace {

Error destroyed_error(const std::string& label) {
  return Error(fmt::format("window `{}` is destroyed", label));
}

}  // namespace

Result<void> WindowOptions::owned_by(const Window& window) {
  if (window.is_destroyed()) return fail(destroyed_error(window.label()));
  owner = window.label();
  return {};
}

const std::string& Window::label() const {
  return impl_->state.label;
}

std::shared_ptr<App> Window::app() const {
  return impl_->app.lock();
}

WindowSnapshot Window::snapshot() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->state;
}

bool Window::is_destroyed() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->state.destroyed;
}

// Changes the state under the window's lock and delivers the event the change yields, if any, on
// the main thread.
template <class F>
Result<void> Window::change(F change) {
  const auto& impl = impl_;
  std::optional<WindowEvent> event;
  {
    std::lock_guard lock(impl->mutex);
    if (impl->state.destroyed) return fail(destroyed_error(impl->state.label));
    change(impl->state, event);
  }
  if (event) {
    if (auto app = impl->app.lock())
      app->run_on_main_thread([app, impl, e = *event] { app->deliver_window_event(impl, e); });
  }
  return {};
}

Result<void> Window::injected_failure(WindowOperation operation) const {
  if (auto app = impl_->app.lock()) {
    if (auto text = app->window_operation_failure(operation, label())) return fail(*text);
  }
  return {};
}

template <class F>
Result<void> Window::change(WindowOperation operation, F f) {
  TW_TRY(injected_failure(operation));
  return change(std::move(f));
}

using Ev = std::optional<WindowEvent>;

Result<void> Window::show() {
  return change(WindowOperation::kShow, [](WindowSnapshot& s, Ev&) { s.visible = true; });
}

Result<void> Window::show_without_focus(Position position, Size size) {
  return change(WindowOperation::kShowWithoutFocus, [&](WindowSnapshot& s, Ev&) {
    const double scale = s.scale_factor > 0 ? s.scale_factor : 1;
    s.position = {position.x / scale, position.y / scale};
    s.inner_size = {size.width / scale, size.height / scale};
    s.visible = true;
  });
}

Result<void> Window::hide() {
  return change(WindowOperation::kHide, [](WindowSnapshot& s, Ev& ev) {
    s.visible = false;
    if (s.focused) {
      s.focused = false;
      ev = WindowEvent{.kind = WindowEventKind::kFocused, .focused = false};
    }
  });
}

Result<void> Window::set_focus() {
  TW_TRY(injected_failure(WindowOperation::kSetFocus));
  auto app = impl_->app.lock();
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->state.destroyed) return fail(destroyed_error(label()));
    if (impl_->state.focused) return {};
  }
  // Focus moves: whichever other window had it loses it first.
  if (app) {
    for (auto& other : app->windows())
      if (other.impl_ != impl_ && other.snapshot().focused)
        (void)other.simulate_focus_change(false);
  }
  return simulate_focus_change(true);
}

Result<void> Window::simulate_focus_change(bool focused) {
  return change([focused](WindowSnapshot& s, Ev& ev) {
    if (s.focused == focused) return;
    s.focused = focused;
    ev = WindowEvent{.kind = WindowEventKind::kFocused, .focused = focused};
  });
}

Result<void> Window::set_title(std::string title) {
  return change(WindowOperation::kSetTitle,
                [&](WindowSnapshot& s, Ev&) { s.title = std::move(title); });
}

Result<void> Window::set_size(Size size) {
  return change(WindowOperation::kSetSize, [size](WindowSnapshot& s, Ev& ev) mutable {
    if (s.min_inner_size) {
      size.width = std::max(size.width, s.min_inner_size->width);
      size.height = std::max(size.height, s.min_inner_size->height);
    }
    if (s.inner_size == size) return;
    s.inner_size = size;
    ev = WindowEvent{.kind = WindowEventKind::kResized, .size = size};
  });
}

Result<void> Window::set_min_size(std::optional<Size> size) {
  return change([size](WindowSnapshot& s, Ev&) { s.min_inner_size = size; });
}

Result<void> Window::set_position(Position position) {
  return change([position](WindowSnapshot& s, Ev& ev) {
    if (s.position == position) return;
    s.position = position;
    ev = WindowEvent{.kind = WindowEventKind::kMoved, .position = position};
  });
}

Result<void> Window::set_always_on_top(bool on) {
  return change(WindowOperation::kSetAlwaysOnTop,
                [on](WindowSnapshot& s, Ev&) { s.always_on_top = on; });
}
Result<void> Window::set_maximized(bool on) {
  return change([on](WindowSnapshot& s, Ev&) { s.maximized = on; });
}
Result<void> Window::set_fullscreen(bool on) {
  return change([on](WindowSnapshot& s, Ev&) { s.fullscreen = on; });
}
Result<void> Window::request_user_attention(UserAttention kind) {
  return change([kind](WindowSnapshot& s, Ev&) {
    ++s.attention_requests;
    s.last_attention = kind;
  });
}

Result<void> Window::set_tool_window(bool on) {
  return change([on](WindowSnapshot& s, Ev&) { s.tool_window = on; });
}

Result<void> Window::set_skip_taskbar(bool skip) {
  return change(WindowOperation::kSetSkipTaskbar,
                [skip](WindowSnapshot& s, Ev&) { s.skip_taskbar = skip; });
}

Result<void> Window::set_taskbar_progress(std::optional<std::uint8_t> value) {
  return change(WindowOperation::kSetTaskbarProgress,
                [value](WindowSnapshot& s, Ev&) { s.taskbar_progress = value; });
}

// The shell keeps sizes in logical pixels: the reported physical size is turned back.
Result<void> Window::simulate_scale_factor_change(double scale_factor, Size inner_size) {
  return change([scale_factor, inner_size](WindowSnapshot& s, Ev& ev) {
    if (scale_factor <= 0) return;
    s.scale_factor = scale_factor;
    s.inner_size = {inner_size.width / scale_factor, inner_size.height / scale_factor};
    ev = WindowEvent{.kind = WindowEventKind::kScaleFactorChanged,
                     .size = inner_size,
                     .scale_factor = scale_factor};
  });
}

Result<void> Window::apply_backdrop(Tint tint) {
  return change(WindowOperation::kApplyBackdrop,
                [tint](WindowSnapshot& s, Ev&) { s.backdrop = tint; });
}

Result<void> Window::simulate_drag_drop(DragDropKind kind, std::vector<std::string> paths,
                                        Position at) {
  return change([&](WindowSnapshot&, Ev& ev) {
    ev = WindowEvent{.kind = WindowEventKind::kDragDrop,
                     .drag = kind,
                     .paths = std::move(paths),
                     .drag_position = at};
  });
}

Result<void> Window::close() {
  if (is_destroyed()) return fail(destroyed_error(label()));
  auto app = impl_->app.lock();
  if (!app) return {};
  app->run_on_main_thread([app, w = impl_] {
    WindowEvent e{.kind = WindowEventKind::kCloseRequested};
    app->deliver_window_event(w, e);
    if (!e.close_prevented()) app->destroy_window(w);
  });
  return {};
}

Result<void> Window::destroy() {
  if (is_destroyed()) return fail(destroyed_error(label()));
  auto app = impl_->app.lock();
  if (!app) return {};
  app->run_on_main_thread([app, w = impl_] { app->destroy_window(w); });
  return {};
}

Result<void> Window::navigate(std::string url) {
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->state.destroyed) return fail(destroyed_error(label()));
    impl_->state.url = url;
  }
  if (auto app = impl_->app.lock())
    app->run_on_main_thread([app, w = impl_, url] { app->deliver_page_load(w, url); });
  return {};
}

Result<void> Window::reload() {
  return navigate(snapshot().url);
}

Result<std::uint64_t> Window::create_overlay(OverlayProcedure procedure) {
  TW_TRY(injected_failure(WindowOperation::kCreateOverlay));
  static std::atomic<std::uint64_t> next_overlay{1};
  const std::uint64_t id = next_overlay++;
  TW_TRY(change([id](WindowSnapshot& s, Ev&) { s.overlay = OverlayChild{.id = id}; }));
  std::lock_guard lock(impl_->mutex);
  impl_->overlay_procedure = procedure;
  return id;
}

Result<void> Window::place_overlay(std::int32_t x, std::int32_t y, std::int32_t width,
                                   std::int32_t height) {
  bool missing = false;
  TW_TRY(change([&](WindowSnapshot& s, Ev&) {
    if (!s.overlay) {
      missing = true;
      return;
    }
    s.overlay->x = x;
    s.overlay->y = y;
    s.overlay->width = width;
    s.overlay->height = height;
    s.overlay->above_page = true;
  }));
  if (missing) return fail(fmt::format("window `{}` has no overlay", label()));
  return {};
}

Result<void> Window::capture_overlay_pointer() {
  return change([](WindowSnapshot& s, Ev&) {
    if (s.overlay) s.overlay->captured = true;
  });
}

Result<void> Window::release_overlay_pointer() {
  bool held = false;
  TW_TRY(change([&](WindowSnapshot& s, Ev&) {
    held = s.overlay && s.overlay->captured;
    if (held) s.overlay->captured = false;
  }));
  if (held) simulate_overlay_message(OverlayMessage::kCaptureChanged);
  return {};
}

std::int64_t Window::simulate_overlay_message(OverlayMessage message) {
  OverlayProcedure procedure = nullptr;
  std::uint64_t id = 0;
  {
    std::lock_guard lock(impl_->mutex);
    if (!impl_->state.overlay || !impl_->overlay_procedure) return 0;
    if (message == OverlayMessage::kCaptureChanged) impl_->state.overlay->captured = false;
    procedure = impl_->overlay_procedure;
    id = impl_->state.overlay->id;
  }
  return procedure(id, message);
}

void Window::set_hit_test_procedure(HitTestProcedure procedure) {
  std::lock_guard lock(impl_->mutex);
  impl_->hit_test = procedure;
}

std::optional<int> Window::simulate_non_client_hit_test(PhysicalPoint pointer) {
  HitTestProcedure procedure = nullptr;
  {
    std::lock_guard lock(impl_->mutex);
    procedure = impl_->hit_test;
  }
  return procedure ? procedure(*this, pointer) : std::nullopt;
}

std::uint64_t Window::on_window_event(std::function<void(const WindowEvent&)> listener) {
  std::lock_guard lock(impl_->mutex);
  const auto id = impl_->next_listener++;
  impl_->listeners.emplace(id, std::move(listener));
  return id;
}

}  // namespace tw::platform::shell
