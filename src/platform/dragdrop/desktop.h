// The desktop that drags happen on, headless: the screen with this program's windows and other
// programs', the cursor and its left button, the Alt key, the drag distance, OLE initialisation
// per thread, drop targets per window, and drags that other programs start.
//
// A drag from another program is driven by a test: `begin_external_drag` at a point with a data
// object, `move_external_drag`, `release_external_drag`. While the cursor lies over a shown
// window with a drop target, that target's `drag_enter`, `drag_over` and `drag_leave` run on the
// window's thread through its message loop, and `drop` on a release; each effect it answers is
// recorded. The same press, moves and release reach every low-level mouse hook first, on the
// thread that installed it, inside that thread's message loop; `mouse_press`, `mouse_move` and
// `mouse_release` give hooks a press without a drag. The screen is looked up from the top: topmost
// windows, then this program's message windows, then the shell's windows, then other programs'
// windows, the last placed on top.
//
//   Desktop desktop(messages);
//   desktop.attach_shell(app);
//   auto other = desktop.place_window({0, 0, 400, 400}, 4242);
//   desktop.begin_external_drag({50, 50}, DataObject{.files = {{"/a.mp4"}}});
//   desktop.move_external_drag({60, 60});
//   desktop.release_external_drag();
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/msgloop/msgloop.h"
#include "platform/shell/shell.h"
#include "utils/error.h"

namespace tw::platform::dragdrop {

// A window anywhere on the screen: one of this program's message windows (its message-layer id),
// one of the shell's windows, or another program's window. 0 is no window.
using ScreenWindow = std::uint64_t;

struct Point {
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

struct Rect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool contains(Point p) const {
    return p.x >= x && p.x < x + width && p.y >= y && p.y < y + height;
  }
};

// What a drag carries: a file list (its names as the list holds them, empty ones included), or
// no file list at all.
struct DataObject {
  std::optional<std::vector<std::string>> files;
};

inline constexpr std::uint32_t kDropEffectNone = 0;

inline constexpr std::uint32_t kMouseMove = 0x0200;
inline constexpr std::uint32_t kLeftButtonDown = 0x0201;
inline constexpr std::uint32_t kLeftButtonUp = 0x0202;

// What a low-level mouse hook learns of one mouse message.
struct MouseHookRecord {
  Point pt;
};

class Desktop;
// Called for every mouse message; answers what `call_next_hook` answered, unless it swallows the
// message.
using MouseHookProcedure =
    std::function<std::intptr_t(int code, std::uint32_t message, const MouseHookRecord& record)>;
using MouseHook = std::uint64_t;

// A window's drop target, reference-counted as the desktop's targets are: registration takes a
// reference and revocation gives it back. The calls run on the window's thread.
class DropTarget {
 public:
  virtual std::uint32_t add_ref() = 0;
  virtual std::uint32_t release() = 0;
  // Each answers the effect the drop would have.
  virtual std::uint32_t drag_enter(const DataObject* data, Point at) = 0;
  virtual std::uint32_t drag_over(Point at) = 0;
  virtual void drag_leave() = 0;
  virtual std::uint32_t drop(const DataObject* data, Point at) = 0;

 protected:
  virtual ~DropTarget() = default;
};

class Desktop {
 public:
  explicit Desktop(std::shared_ptr<msgloop::MessageSystem> messages);
  ~Desktop();
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;

  msgloop::MessageSystem& messages() const { return *messages_; }
  const std::shared_ptr<msgloop::MessageSystem>& shared_messages() const { return messages_; }

  // -- the screen --
  // The shell's windows take part in the screen at their position and size while visible.
  void attach_shell(const std::shared_ptr<shell::App>& app);
  // Another program's window (a test places it); `parent` makes it a child of that window.
  ScreenWindow place_window(Rect rect, std::uint32_t process_id, ScreenWindow parent = 0);
  void remove_window(ScreenWindow window);
  // The screen handle of a shell window, while it is open.
  std::optional<ScreenWindow> shell_window(std::string_view label) const;
  ScreenWindow window_from_point(Point p) const;
  // The top of `window`'s parent chain; 0 when the window does not exist.
  ScreenWindow root_window(ScreenWindow window) const;
  // The process that owns `window`; 0 when it does not exist.
  std::uint32_t window_process(ScreenWindow window) const;
  std::uint32_t current_process_id() const;

  // -- input and metrics --
  Point cursor() const;
  bool alt_pressed() const;
  void set_alt_pressed(bool pressed);
  // The horizontal and vertical drag distances, 4 pixels each unless a test sets them.
  std::pair<int, int> drag_distance() const;
  void set_drag_distance(int horizontal, int vertical);

  // -- OLE, per thread --
  Result<void> ole_initialize();
  void ole_uninitialize();
  bool ole_initialized() const;
  // How many threads have OLE initialised now.
  std::size_t ole_initialized_threads() const;
  void fail_next_ole_initialize(std::string result_text);

  // -- drop targets --
  // On the window's own thread, which must have initialised OLE.
  Result<void> register_drop_target(msgloop::WindowId window, DropTarget* target);
  Result<void> revoke_drop_target(msgloop::WindowId window);
  bool has_drop_target(msgloop::WindowId window) const;
  void fail_next_drop_target_registration(std::string result_text);

  // -- low-level mouse hooks --
  // On the calling thread, which must have a message queue; the hook is called on that thread.
  Result<MouseHook> install_mouse_hook(MouseHookProcedure procedure);
  bool remove_mouse_hook(MouseHook hook);
  void fail_next_mouse_hook_install(std::string system_text);
  // Passes a message on to the rest of the chain.
  std::intptr_t call_next_hook(int code, std::uint32_t message, const MouseHookRecord& record);
  // The threads whose hooks are installed now.
  std::vector<std::uint32_t> mouse_hook_threads() const;
  // How many hook calls there were, and how many of them passed their message on.
  std::pair<std::size_t, std::size_t> hook_calls_passed_on() const;

  // -- the left button and the cursor, without a drag (tests) --
  void mouse_press(Point at);
  void mouse_move(Point to);
  void mouse_release();

  // -- drags begun by another program (tests) --
  void begin_external_drag(Point at, DataObject data);
  void move_external_drag(Point to);
  void release_external_drag();
  // Every effect the targets answered, oldest first.
  std::vector<std::uint32_t> answered_effects() const;

 private:
  struct Foreign {
    Rect rect;
    std::uint32_t process = 0;
    ScreenWindow parent = 0;
  };
  struct Drag {
    std::shared_ptr<const DataObject> data;
    msgloop::WindowId target = 0;
  };

  ScreenWindow window_from_point_locked(Point p) const;
  std::vector<std::pair<ScreenWindow, Rect>> shell_windows_locked() const;
  // The drop target under the cursor, if its window is shown there.
  msgloop::WindowId target_under_locked(Point p) const;
  // Runs `call` on `window`'s thread with a reference to its target held; the desktop's lock is
  // not held meanwhile.
  void call_target(msgloop::WindowId window, const std::function<std::uint32_t(DropTarget&)>& call,
                   bool answers);
  void track_target(Point p);
  // Calls every hook with the message, each on its own thread; the cursor moves first.
  void mouse_message(std::uint32_t message, Point at);

  std::shared_ptr<msgloop::MessageSystem> messages_;
  mutable std::mutex mutex_;
  std::weak_ptr<shell::App> shell_;
  mutable std::map<std::string, ScreenWindow> shell_handles_;
  mutable ScreenWindow next_shell_handle_ = 1ull << 48;
  std::map<ScreenWindow, Foreign> foreign_;
  ScreenWindow next_foreign_ = 1ull << 40;
  Point cursor_;
  bool alt_ = false;
  int drag_x_ = 4;
  int drag_y_ = 4;
  std::map<std::thread::id, int> ole_;
  std::optional<std::string> fail_ole_;
  std::map<msgloop::WindowId, DropTarget*> targets_;
  std::optional<std::string> fail_registration_;
  std::optional<Drag> drag_;
  std::vector<std::uint32_t> effects_;
  struct Hook {
    std::uint32_t thread = 0;
    std::shared_ptr<const MouseHookProcedure> procedure;
  };
  std::map<MouseHook, Hook> hooks_;
  MouseHook next_hook_ = 1;
  std::optional<std::string> fail_hook_;
  std::size_t hook_calls_ = 0;
  std::size_t passed_on_ = 0;
};

}  // namespace tw::platform::dragdrop
