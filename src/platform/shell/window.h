// Windows of the headless shell: a window is a state object (label, url, title, geometry,
// visibility, focus, init scripts, attention requests) behind a `Window` handle. Every change may
// come from any thread and takes effect at once; the events it causes (close requested, destroyed,
// focus, resize, move, drag-drop, page load) are delivered on the main thread.
//
//   auto window = TW_TRY(app.create_window({.label = "main", .url = "index.html"}));
//   TW_TRY(window.set_title("Tarnwhistle"));
//   window.on_window_event([](const shell::WindowEvent& e) { /* ... */ });
#pragma once

#include "utils/error.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tw::platform::shell {

class App;

struct Size {
  double width = 0;
  double height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

struct Position {
  double x = 0;
  double y = 0;
  friend bool operator==(const Position&, const Position&) = default;
};

struct WindowOptions {
  std::string label;
  std::string url = "index.html";
  std::string title;
  Size inner_size{800, 600};
  std::optional<Size> min_inner_size;
  std::optional<Position> position;
  bool visible = true;
  bool focused = true;
  bool always_on_top = false;
  bool maximized = false;
  bool fullscreen = false;
  std::vector<std::string> init_scripts;
};

// A copy of a window's state at one moment.
struct WindowSnapshot {
  std::string label;
  std::string url;
  std::string title;
  Size inner_size;
  std::optional<Size> min_inner_size;
  Position position;
  bool visible = false;
  bool focused = false;
  bool always_on_top = false;
  bool maximized = false;
  bool fullscreen = false;
  std::vector<std::string> init_scripts;
  int attention_requests = 0;
  bool destroyed = false;
};

enum class DragDropKind { kEnter, kOver, kDrop, kLeave };

enum class WindowEventKind { kCloseRequested, kDestroyed, kFocused, kResized, kMoved, kDragDrop };

struct WindowEvent {
  WindowEventKind kind;
  bool focused = false;  // kFocused: gained (true) or lost
  Size size;             // kResized
  Position position;     // kMoved
  DragDropKind drag = DragDropKind::kDrop;
  std::vector<std::string> paths;  // kDragDrop
  Position drag_position;

  // Only meaningful for kCloseRequested; any hook may prevent the close. Copies share the flag.
  std::shared_ptr<bool> prevented = std::make_shared<bool>(false);
  void prevent_close() const { *prevented = true; }
  bool close_prevented() const { return *prevented; }
};

struct WindowImpl;

// A handle to one window; copies share the window. Every operation may be called from any
// thread: the state changes at once, the events it causes are delivered on the main thread.
class Window {
 public:
  Window() = default;
  explicit Window(std::shared_ptr<WindowImpl> impl) : impl_(std::move(impl)) {}

  const std::string& label() const;
  WindowSnapshot snapshot() const;
  bool is_destroyed() const;

  Result<void> show();
  Result<void> hide();
  Result<void> set_focus();
  // Asks to close: the close-requested event runs on the main thread; unless prevented, the
  // window is destroyed.
  Result<void> close();
  // Destroys without asking.
  Result<void> destroy();
  Result<void> navigate(std::string url);
  Result<void> reload();
  Result<void> set_title(std::string title);
  Result<void> set_size(Size size);
  Result<void> set_min_size(std::optional<Size> size);
  Result<void> set_position(Position position);
  Result<void> set_always_on_top(bool on);
  Result<void> set_maximized(bool on);
  Result<void> set_fullscreen(bool on);
  Result<void> request_user_attention();
  // Focus as the window manager would give or take it.
  Result<void> simulate_focus_change(bool focused);
  // A drag-and-drop of files from another program onto the window.
  Result<void> simulate_drag_drop(DragDropKind kind, std::vector<std::string> paths,
                                  Position at = {});

  // Listeners of this window's events only; called on the main thread after the global hooks.
  std::uint64_t on_window_event(std::function<void(const WindowEvent&)> listener);

  explicit operator bool() const { return static_cast<bool>(impl_); }

 private:
  friend class App;
  template <class F>
  Result<void> change(F f);
  std::shared_ptr<WindowImpl> impl_;
};

enum class PageLoadKind { kStarted, kFinished };
struct PageLoadEvent {
  PageLoadKind kind;
  std::string url;
};

}  // namespace tw::platform::shell
