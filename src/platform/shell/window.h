// Windows of the headless shell: a window is a state object (label, url, title, geometry,
// visibility, focus, init scripts, attention requests, and the window system's look: frame,
// resizing, shadow, taskbar button, corner radius, owner, backdrop) behind a `Window` handle. Every
// change may come from any thread and takes effect at once; the events it causes (close requested,
// destroyed, focus, resize, move, drag-drop, page load) are delivered on the main thread.
//
//   auto window = TW_TRY(app.create_window({.label = "main", .url = "index.html"}));
//   TW_TRY(window.set_title("Tarnwhistle"));
//   window.on_window_event([](const shell::WindowEvent& e) { /* ... */ });
#pragma once

#include "platform/shell/screen.h"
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

// The tint a backdrop is laid with, 8 bits per channel.
struct Tint {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
  std::uint8_t alpha = 0;
  friend bool operator==(const Tint&, const Tint&) = default;
};

class Window;

// The pointer messages the system sends an overlay child window; tests raise them
// (`Window::simulate_overlay_message`).
enum class OverlayMessage {
  kHitTest,
  kNonClientMouseMove,
  kNonClientMouseLeave,
  kLeftButtonDown,
  kLeftButtonUp,
  kCaptureChanged,
};
// What answers an overlay's messages, as a window class's procedure does: the answer (a hit code
// for kHitTest, 0 otherwise). Called on the thread that raises the message, without a lock.
using OverlayProcedure = std::int64_t (*)(std::uint64_t overlay, OverlayMessage message);
// The window's own answer to the system's non-client hit test at a pointer in screen pixels: a
// hit code, or nothing for the default.
using HitTestProcedure = std::optional<int> (*)(const Window& window, PhysicalPoint pointer);

// A child window laid over the page: its rectangle in physical client pixels, whether its last
// placement raised it above the page, and whether it holds the mouse capture.
struct OverlayChild {
  std::uint64_t id = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool above_page = false;
  bool captured = false;
  friend bool operator==(const OverlayChild&, const OverlayChild&) = default;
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
  // The look the window system gives the window; none of it has a counterpart here.
  bool decorations = true;  // the system frame and title bar
  bool resizable = true;
  bool minimizable = true;
  bool shadow = true;
  bool skip_taskbar = false;        // no taskbar button
  bool accept_first_mouse = false;  // the first click on an inactive window is a click
  bool tool_window = false;         // a palette: small frame, never in the task switcher
  // Physical pixels per logical pixel of the display the window opens on.
  double scale_factor = 1;
  // The only window effect there is: rounded corners of this radius.
  std::optional<double> corner_radius;
  // The label of the window that owns this one; creation fails while it is not open.
  std::optional<std::string> owner;

  // Makes `window` the owner; fails with the shell's text when it is destroyed.
  Result<void> owned_by(const Window& window);
};

// How insistently a window asks for the user: critical until the user comes to it, informational
// only briefly. On a desktop session it is the window's urgency hint.
enum class UserAttention { kCritical, kInformational };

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
  std::optional<UserAttention> last_attention;
  bool destroyed = false;
  bool decorations = true;
  bool resizable = true;
  bool minimizable = true;
  bool shadow = true;
  bool skip_taskbar = false;
  bool accept_first_mouse = false;
  bool tool_window = false;
  double scale_factor = 1;
  std::optional<double> corner_radius;
  std::optional<std::string> owner;
  // Whether the creation asked for focus (a window created hidden gets it only when shown).
  bool focused_at_creation = false;
  // Laid by `apply_backdrop`; none until then.
  std::optional<Tint> backdrop;
  // The progress bar on the window's taskbar button: none, or a normal bar at this value of 100.
  std::optional<std::uint8_t> taskbar_progress;
  std::optional<OverlayChild> overlay;
  friend bool operator==(const WindowSnapshot&, const WindowSnapshot&) = default;
};

// The window operations a test can make fail for one label (`ScopedWindowOperationFailure`).
enum class WindowOperation {
  kShow,
  kHide,
  kSetFocus,
  kSetTitle,
  kApplyBackdrop,
  kSetAlwaysOnTop,
  kShowWithoutFocus,
  kSetSize,
  kSetSkipTaskbar,
  kSetTaskbarProgress,
  kCreateOverlay,
};

enum class DragDropKind { kEnter, kOver, kDrop, kLeave };

enum class WindowEventKind {
  kCloseRequested,
  kDestroyed,
  kFocused,
  kResized,
  kMoved,
  kDragDrop,
  kScaleFactorChanged,
};

struct WindowEvent {
  WindowEventKind kind;
  bool focused = false;     // kFocused: gained (true) or lost
  Size size;                // kResized; kScaleFactorChanged: the new inner size (physical pixels)
  double scale_factor = 1;  // kScaleFactorChanged
  Position position;        // kMoved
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
  // The application the window belongs to; none once it has gone.
  std::shared_ptr<App> app() const;
  WindowSnapshot snapshot() const;
  bool is_destroyed() const;

  Result<void> show();
  // Places the window at `position` with the inner `size`, both in physical pixels (kept as
  // logical ones by the window's scale factor), and shows it; the focus stays where it is.
  Result<void> show_without_focus(Position position, Size size);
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
  Result<void> request_user_attention(UserAttention kind);
  Result<void> set_tool_window(bool on);
  // Removes the window's taskbar button (true) or puts it back.
  Result<void> set_skip_taskbar(bool skip);
  // The taskbar button's progress: none removes the bar, a value (0 to 100) shows a normal bar.
  Result<void> set_taskbar_progress(std::optional<std::uint8_t> value);
  // A translucent backdrop behind the page, tinted with `tint`. Kept as state only.
  Result<void> apply_backdrop(Tint tint);
  // Focus as the window manager would give or take it.
  Result<void> simulate_focus_change(bool focused);
  // The window moved to a display of another scale; `inner_size` is its new inner size in
  // physical pixels, as the window system reports it.
  Result<void> simulate_scale_factor_change(double scale_factor, Size inner_size);
  // A drag-and-drop of files from another program onto the window.
  Result<void> simulate_drag_drop(DragDropKind kind, std::vector<std::string> paths,
                                  Position at = {});

  // The overlay child (one per window): made at 0, 0 with a size of 0 × 0 and `procedure` to
  // answer its messages; its id is unique in the process. A second call replaces it.
  Result<std::uint64_t> create_overlay(OverlayProcedure procedure);
  // Moves and sizes the overlay and raises it above the page; fails without one.
  Result<void> place_overlay(std::int32_t x, std::int32_t y, std::int32_t width,
                             std::int32_t height);
  // The overlay takes the mouse capture; releasing it, while held, sends the overlay
  // kCaptureChanged before it returns.
  Result<void> capture_overlay_pointer();
  Result<void> release_overlay_pointer();
  // A message on the overlay, as the system would send it (kCaptureChanged also ends the
  // capture): the procedure's answer, 0 without an overlay.
  std::int64_t simulate_overlay_message(OverlayMessage message);
  // The procedure that decides the window's non-client hit test before the default does.
  void set_hit_test_procedure(HitTestProcedure procedure);
  std::optional<int> simulate_non_client_hit_test(PhysicalPoint pointer);

  // Listeners of this window's events only; called on the main thread after the global hooks.
  std::uint64_t on_window_event(std::function<void(const WindowEvent&)> listener);

  explicit operator bool() const { return static_cast<bool>(impl_); }

 private:
  friend class App;
  template <class F>
  Result<void> change(F f);
  template <class F>
  Result<void> change(WindowOperation operation, F f);
  Result<void> injected_failure(WindowOperation operation) const;
  std::shared_ptr<WindowImpl> impl_;
};

enum class PageLoadKind { kStarted, kFinished };
struct PageLoadEvent {
  PageLoadKind kind;
  std::string url;
};

}  // namespace tw::platform::shell
