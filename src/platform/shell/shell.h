// The headless desktop shell: windows, the main-thread event loop, application state, events,
// IPC and plug-ins, as the rest of the program expects a desktop web-view shell to offer them.
//
// This platform has no web-view shell, so this layer is ours. What it models:
// - Windows are state objects (label, url, title, inner and minimum size, position, visible,
//   focused, always-on-top, maximised, full-screen, init scripts, attention requests). They are
//   created, shown, hidden, navigated and closed through this API; window events (close requested
//   and preventable, destroyed, focus gained and lost, resized, moved, drag-drop) go to the
//   plug-ins, the global window-event hooks and the window's own listeners, always on the main
//   thread. A navigation "loads" at once: the page-load hook sees Started, then Finished.
// - `App::run` turns the calling thread into the main thread and runs its event loop: the plug-ins
//   get ready, the setup hook runs, then the Ready run event reaches the run callback. An exit
//   request reaches plug-ins and the run callback first and may be prevented; once let through,
//   the Exit event is sent and `run` returns the exit code. Closing the last window requests an
//   exit without a code. `run_on_main_thread` runs inline on the main thread and queues otherwise.
// - The application-state registry is keyed by type: the first registration wins, `state<T>()`
//   before registration aborts the process ("state() called before manage()"), `try_state<T>()`
//   answers nullptr for the callers that only act "if registered".
// - Events go to every window or to one label; in-process listeners hear them on the emitting
//   thread; names may hold only letters, digits, '-', '/', ':' and '_'; every emitted (target,
//   event, payload) is kept in a log that tests read.
// - IPC: `invoke(label, command, args)` reaches the installed invoke handler exactly as a front-end
//   call would, with the calling window in the request. Names beginning "plugin:" are the shell's
//   own and never reach the handler; when the handler answers "not handled" the shell replies
//   "Command {name} not found".
// - The asset protocol serves the embedded front end with each HTML page's content-security
//   policy completed by its script hashes.
// Modelled as state only (no OS counterpart here): window geometry, focus and visibility, the
// attention requests, drag-drop events (raised by tests or later drag detection), the global
// shortcut presses, notifications, drag-out, the opener's link interception, the updater.
//
//   shell::Builder b;
//   b.plugin(std::make_unique<shell::OsPlugin>()).setup([](shell::App& app) {
//     return app.create_window({.label = "main", .url = "index.html"}).transform([](auto) {});
//   });
//   auto app = TW_TRY(b.build(context));
//   int code = app->run([](shell::App&, shell::RunEvent& e) {});
#pragma once

#include "lib/assets/embedded_assets.h"
#include "lib/runtime/runtime.h"
#include "lib/runtime/spawn_reported.h"
#include "platform/dialogs/dialogs.h"
#include "utils/error.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <typeindex>
#include <vector>

namespace tw::platform::shell {

using Json = nlohmann::json;

class App;
class PathResolver;

// ---- run time ------------------------------------------------------------------------------

// Makes `rt` the shell's async run time; a second call is a programming error and aborts.
void set_async_runtime(runtime::Runtime& rt);
// The shell's run time; aborts when none was set.
runtime::Runtime& async_runtime();
bool has_async_runtime();
// Resets the shell's run time (tests that build several run times in one process).
void reset_async_runtime_for_tests();

// ---- windows ----------------------------------------------------------------------------------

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

// ---- run events -------------------------------------------------------------------------------

enum class RunEventKind { kReady, kExitRequested, kExit };

struct RunEvent {
  RunEventKind kind;
  std::optional<int> code;  // kExitRequested: the requested code (none: last window closed)

  // Copies share the flag.
  std::shared_ptr<bool> prevented = std::make_shared<bool>(false);
  void prevent_exit() const { *prevented = true; }
  bool exit_prevented() const { return *prevented; }
};

// ---- IPC --------------------------------------------------------------------------------------

// The means to answer one front-end request. Copies share it; only the first reply counts.
class Responder {
 public:
  using Callback = std::function<void(Result<Json>)>;
  explicit Responder(Callback callback);
  void reply(Result<Json> result) const;
  bool replied() const;

 private:
  struct State {
    std::mutex mutex;
    Callback callback;
    bool replied = false;
  };
  std::shared_ptr<State> state_;
};

struct InvokeRequest {
  std::string command;
  Json args;
  Window window;  // the calling window, for the commands that inject it
  Responder responder;
};

// Takes one request; answers true when it took it (and will reply through the responder).
using InvokeHandler = std::function<bool(InvokeRequest)>;

// ---- events -----------------------------------------------------------------------------------

struct EmittedEvent {
  std::optional<std::string> target;  // nothing: every window
  std::string event;
  Json payload;
};

// True when `name` is non-empty and holds only letters, digits, '-', '/', ':' and '_'.
bool is_valid_event_name(std::string_view name);

// ---- generated context ------------------------------------------------------------------------

struct AppIdentity {
  std::string product_name;
  std::string identifier;  // reverse domain, names the per-user folders
  std::string version;
};

struct PluginSettings {
  std::vector<std::string> updater_endpoints;
  std::string updater_pubkey;
  std::vector<std::string> deep_link_schemes;
};

// What the build step hands the shell: identity, security policy, plug-in settings, the
// per-window command permissions and the embedded front end.
struct GeneratedContext {
  AppIdentity identity;
  std::string content_security_policy;
  PluginSettings plugins;
  std::map<std::string, std::vector<std::string>> window_capabilities;  // label -> permissions
  const assets::EmbeddedAssetTable* assets = nullptr;
};

struct AssetResponse {
  std::string path;  // the table path that answered
  std::string mime_type;
  std::vector<std::uint8_t> body;
  std::optional<std::string> content_security_policy;  // HTML pages only
};

// ---- plug-ins ---------------------------------------------------------------------------------

class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string name() const = 0;
  // Called once by Builder::build, in registration order, on the building thread.
  virtual Result<void> initialise(App&) { return {}; }
  // Called on the main thread when the loop starts, before the setup hook.
  virtual void on_ready(App&) {}
  virtual void on_window_created(App&, Window&) {}
  virtual void on_window_event(App&, Window&, const WindowEvent&) {}
  virtual void on_run_event(App&, const RunEvent&) {}
  // "plugin:{name}|{command}" requests; nothing when the command is unknown.
  virtual std::optional<Result<Json>> invoke(App&, std::string_view /*command*/, const Json&) {
    return std::nullopt;
  }
};

// ---- builder and app --------------------------------------------------------------------------

using PageLoadHook = std::function<void(App&, Window&, const PageLoadEvent&)>;
using WindowEventHook = std::function<void(App&, Window&, const WindowEvent&)>;
using SetupHook = std::function<Result<void>(App&)>;
using RunCallback = std::function<void(App&, RunEvent&)>;

struct BuildOptions {
  // The process's command line; the deep-link and single-instance plug-ins read it.
  std::vector<std::string> args;
  // Where the per-user folders are resolved; empty fields take the XDG environment.
  std::shared_ptr<PathResolver> path_resolver;
  std::shared_ptr<dialogs::DialogProvider> dialogs;
  // When set, SIGINT and SIGTERM request an exit with this code through the exit protocol.
  std::optional<int> termination_signal_exit_code;
};

class Builder {
 public:
  Builder();
  Builder& plugin(std::unique_ptr<Plugin> plugin);
  Builder& on_page_load(PageLoadHook hook);
  Builder& on_window_event(WindowEventHook hook);
  Builder& setup(SetupHook hook);
  Builder& invoke_handler(InvokeHandler handler);
  Builder& options(BuildOptions options);
  std::vector<std::string> plugin_names() const;

  // Builds the application and initialises the plug-ins in registration order.
  Result<std::shared_ptr<App>> build(GeneratedContext context);

 private:
  std::vector<std::unique_ptr<Plugin>> plugins_;
  PageLoadHook page_load_;
  std::vector<WindowEventHook> window_event_hooks_;
  SetupHook setup_;
  InvokeHandler invoke_handler_;
  BuildOptions options_;
};

class App : public std::enable_shared_from_this<App> {
 public:
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Runs the event loop on the calling thread, which is the main thread from now on, until an
  // exit is let through; returns its code. A failing setup hook, or an exception escaping a
  // main-thread callback, leaves `run` by an exception (the process entry turns it into exit
  // code 101).
  int run(RunCallback callback);
  bool is_main_thread() const;
  bool is_running() const { return running_.load(); }
  // Runs `f` inline on the main thread, queued otherwise.
  void run_on_main_thread(std::function<void()> f);
  boost::asio::any_io_executor main_executor();

  // Asks for an exit; the run callback and plug-ins may prevent it.
  void request_exit(std::optional<int> code);
  void exit(int code) { request_exit(code); }

  // Spawns a coroutine on the shell's async run time, detached; an exception ends the task only
  // and is reported.
  template <class T>
  void spawn(boost::asio::awaitable<T> task) {
    tw::runtime::spawn_reported(async_runtime().executor(), std::move(task),
                                "shell-spawned-task-failed");
  }

  // -- application state --
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    return manage_any(std::type_index(typeid(T)),
                      std::static_pointer_cast<void>(
                          std::const_pointer_cast<std::remove_const_t<T>>(std::move(value))));
  }
  template <class T>
  std::shared_ptr<T> try_state() const {
    return std::static_pointer_cast<T>(find_state(std::type_index(typeid(T))));
  }
  template <class T>
  std::shared_ptr<T> state() const {
    auto v = try_state<T>();
    if (!v) abort_missing_state(typeid(T).name());
    return v;
  }

  // -- windows --
  Result<Window> create_window(WindowOptions options);
  std::optional<Window> get_window(std::string_view label) const;
  std::vector<Window> windows() const;

  // -- events --
  Result<void> emit(std::string_view event, Json payload);
  Result<void> emit_to(std::string_view label, std::string_view event, Json payload);
  // Listens to `event` sent to every window, and to `target` when given.
  std::uint64_t listen(std::string event, std::function<void(const Json&)> listener,
                       std::optional<std::string> target = std::nullopt);
  void unlisten(std::uint64_t id);
  std::vector<EmittedEvent> emitted() const;
  void clear_emitted();

  // -- IPC --
  // A front-end call from window `label`; `on_reply` gets the answer on whatever thread replies.
  void invoke(std::string label, std::string command, Json args,
              std::function<void(Result<Json>)> on_reply);
  std::future<Result<Json>> invoke(std::string label, std::string command, Json args);

  // -- assets --
  // Serves a web-view request path ("/" is the main page; a path without an extension may name
  // an HTML page).
  std::optional<AssetResponse> serve_asset(std::string_view request_path) const;

  // -- the rest --
  const GeneratedContext& context() const { return context_; }
  const std::vector<std::string>& args() const { return options_.args; }
  PathResolver& path_resolver() const;
  dialogs::DialogProvider& dialogs() const { return *options_.dialogs; }
  template <class P>
  P* plugin() const {
    for (const auto& p : plugins_)
      if (auto* typed = dynamic_cast<P*>(p.get())) return typed;
    return nullptr;
  }
  std::vector<std::string> plugin_names() const;

 private:
  friend class Builder;
  friend class Window;
  App() = default;

  [[noreturn]] static void abort_missing_state(const char* type);
  bool manage_any(std::type_index type, std::shared_ptr<void> value);
  std::shared_ptr<void> find_state(std::type_index type) const;

  void deliver_window_event(const std::shared_ptr<WindowImpl>& w, WindowEvent event);
  void deliver_page_load(const std::shared_ptr<WindowImpl>& w, std::string url);
  void destroy_window(const std::shared_ptr<WindowImpl>& w);
  void deliver_run_event(RunEvent& event);
  Result<void> emit_impl(std::optional<std::string> target, std::string_view event, Json payload);
  void start_signal_watch();

  struct Loop;
  std::unique_ptr<Loop> loop_;
  std::atomic<bool> running_{false};
  std::atomic<bool> exiting_{false};
  std::thread::id main_thread_;
  int exit_code_ = 0;

  GeneratedContext context_;
  BuildOptions options_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
  PageLoadHook page_load_;
  std::vector<WindowEventHook> window_event_hooks_;
  SetupHook setup_;
  InvokeHandler invoke_handler_;
  RunCallback run_callback_;

  mutable std::mutex mutex_;
  std::map<std::type_index, std::shared_ptr<void>> states_;
  std::map<std::string, std::shared_ptr<WindowImpl>, std::less<>> windows_;
  struct Listener {
    std::string event;
    std::optional<std::string> target;
    std::function<void(const Json&)> fn;
  };
  std::map<std::uint64_t, Listener> listeners_;
  std::uint64_t next_listener_ = 1;
  std::vector<EmittedEvent> emitted_;
};

}  // namespace tw::platform::shell
