// The shell's application: `Builder` gathers the plug-ins, hooks and options and builds the `App`,
// whose `run` turns the calling thread into the main thread and runs its event loop. The plug-ins
// get ready, the setup hook runs, then the Ready run event reaches the run callback; an exit
// request reaches plug-ins and the run callback first and may be prevented; once let through, the
// Exit event is sent and `run` returns the exit code. The App also serves the embedded front end
// and holds the shell's async run time.
//
//   auto app = TW_TRY(shell::Builder().plugin(std::make_unique<shell::OsPlugin>()).build(context));
//   int code = app->run([](shell::App&, shell::RunEvent& e) {});
#pragma once

#include "lib/assets/embedded_assets.h"
#include "lib/runtime/runtime.h"
#include "lib/runtime/spawn_reported.h"
#include "platform/clipboard/clipboard.h"
#include "platform/dialogs/dialogs.h"
#include "platform/shell/app_state.h"
#include "platform/shell/events.h"
#include "platform/shell/ipc.h"
#include "platform/shell/screen.h"
#include "platform/shell/window.h"
#include "utils/error.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tw::platform::shell {

class PathResolver;
class App;
class Tray;

// ---- run time ------------------------------------------------------------------------------

// Makes `rt` the shell's async run time; a second call is a programming error and aborts.
void set_async_runtime(runtime::Runtime& rt);
// The shell's run time; aborts when none was set.
runtime::Runtime& async_runtime();
bool has_async_runtime();
// Resets the shell's run time (tests that build several run times in one process).
void reset_async_runtime_for_tests();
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
  // The system clipboard; none: the process's one.
  std::shared_ptr<clipboard::Clipboard> clipboard;
  // What SIGINT and SIGTERM do, each run on the main thread; when either is set the loop takes
  // both (one without a handler is then ignored). When the running thread has both blocked (as
  // the process entry does before any thread starts), they are read from a signalfd, so that one
  // that came before the loop ran still counts.
  std::function<void(App&)> on_interrupt_signal;
  std::function<void(App&)> on_terminate_signal;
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

class App : public StateRegistry, public std::enable_shared_from_this<App> {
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
  // The same for callers that must know whether `f` will run: fails, and drops `f`, once the
  // event loop has ended or its exit has been let through. Before the loop starts `f` is queued.
  Result<void> try_run_on_main_thread(std::function<void()> f);
  boost::asio::any_io_executor main_executor();

  // Asks for an exit; the run callback and plug-ins may prevent it.
  void request_exit(std::optional<int> code);
  void exit(int code) { request_exit(code); }
  // Ends the loop with `code` without asking: no exit request reaches the run callback or the
  // plug-ins, so nothing can prevent it; the Exit run event is still sent.
  void exit_unconditionally(int code);

  // Spawns a coroutine on the shell's async run time, detached; an exception ends the task only
  // and is reported.
  template <class T>
  void spawn(boost::asio::awaitable<T> task) {
    tw::runtime::spawn_reported(async_runtime().executor(), std::move(task),
                                "shell-spawned-task-failed");
  }

  // -- application state: manage, state and try_state of StateRegistry --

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
  // As `listen`, failing while a test refuses registrations (`ScopedListenFailure`).
  Result<std::uint64_t> try_listen(std::string event, std::function<void(const Json&)> listener);
  void unlisten(std::uint64_t id);
  // How many listeners `event` has now.
  std::size_t listener_count(std::string_view event) const;
  // The newest emitted events, oldest first. The log is bounded (kEmittedLogEvents events, and
  // kEmittedLogPayloadBytes of string payloads): a program that emits its whole file list after
  // every progress update must not keep every payload it ever sent.
  std::vector<EmittedEvent> emitted() const;
  void clear_emitted();
  // Whether emits are logged at all (they are from the build on). The program's start turns the
  // log off: only tests read it, and the program would hold its largest payloads for nothing.
  // Turning it off empties it.
  void keep_emitted_events(bool keep);
  static constexpr std::size_t kEmittedLogEvents = 4096;
  static constexpr std::size_t kEmittedLogPayloadBytes = 64u << 20;
  // Test support (`ScopedEmitFailure`): while a text is set, every emit (or, with `event`, every
  // emit of that event) fails with it before anything is logged or heard.
  void set_emit_failure_for_tests(std::optional<std::string> text,
                                  std::optional<std::string> event = std::nullopt);
  // Test support (`ScopedWindowOperationFailure`): while set, `operation` on the window `label`
  // fails with `text` and changes nothing.
  void set_window_operation_failure_for_tests(WindowOperation operation, std::string label,
                                              std::string text);
  void clear_window_operation_failure_for_tests();
  // Test support (`ScopedMainThreadPostFailure`): while a text is set, `try_run_on_main_thread`
  // fails with it.
  void set_main_thread_post_failure_for_tests(std::optional<std::string> text);
  void set_listen_failure_for_tests(std::optional<std::string> text);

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
  const std::shared_ptr<clipboard::Clipboard>& clipboard() const { return options_.clipboard; }
  // The monitors and the pointer; tests set them.
  Screen& screen() const { return *screen_; }
  // The notification-area icons (tray.h).
  Tray& tray() const { return *tray_; }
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

  void deliver_window_event(const std::shared_ptr<WindowImpl>& w, WindowEvent event);
  void deliver_page_load(const std::shared_ptr<WindowImpl>& w, std::string url);
  void destroy_window(const std::shared_ptr<WindowImpl>& w);
  void deliver_run_event(RunEvent& event);
  // The closing of the loop that every way out ends with: the exit event, then no more work.
  void end_loop(int code, std::optional<int> event_code);
  Result<void> emit_impl(std::optional<std::string> target, std::string_view event, Json payload);
  void start_signal_watch();
  // The text an injected failure of `operation` on `label` fails with, if one is set.
  std::optional<std::string> window_operation_failure(WindowOperation operation,
                                                      std::string_view label) const;
  void on_termination_signal(int signal);

  struct Loop;
  std::unique_ptr<Loop> loop_;
  std::atomic<bool> running_{false};
  std::atomic<bool> exiting_{false};
  std::atomic<bool> loop_ended_{false};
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
  std::map<std::string, std::shared_ptr<WindowImpl>, std::less<>> windows_;
  struct Listener {
    std::string event;
    std::optional<std::string> target;
    std::function<void(const Json&)> fn;
  };
  std::map<std::uint64_t, Listener> listeners_;
  std::uint64_t next_listener_ = 1;
  std::deque<EmittedEvent> emitted_;
  std::size_t emitted_payload_bytes_ = 0;
  bool keep_emitted_ = true;
  std::optional<std::string> emit_failure_;
  std::optional<std::string> emit_failure_event_;
  std::optional<std::string> listen_failure_;
  struct WindowOperationFailure {
    WindowOperation operation;
    std::string label;
    std::string text;
  };
  std::optional<WindowOperationFailure> window_operation_failure_;
  std::optional<std::string> post_failure_;
  std::unique_ptr<Screen> screen_ = std::make_unique<Screen>();
  std::unique_ptr<Tray> tray_;
};

}  // namespace tw::platform::shell
