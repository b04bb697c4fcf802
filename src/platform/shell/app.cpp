/*
 * Builds the shell's application and runs its event loop, on which plug-ins, hooks and exit
 * requests are handled. `build` moves what the builder gathered into an `App`; `run` makes the
 * calling thread the main one and drains an io_context until `end_loop` stops it. Other threads
 * reach that thread by posting to the io_context, which also takes work before `run`. `mutex_`
 * guards the window table and the test failures, and is released before plug-ins or hooks are
 * called, so these may call back into the `App`.
 */
#include "platform/shell/app.h"

#include "platform/shell/path_resolver.h"
#include "platform/shell/tray.h"
#include "platform/shell/window_impl.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>

#include <pthread.h>
#include <sys/signalfd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace tw::platform::shell {
namespace asio = boost::asio;

// ---- run time ------------------------------------------------------------------------------

namespace {
std::atomic<runtime::Runtime*> g_runtime{nullptr};
}

void set_async_runtime(runtime::Runtime& rt) {
  runtime::Runtime* expected = nullptr;
  // One atomic step, so of two threads setting the run time at once exactly one succeeds and the
  // other aborts.
  if (!g_runtime.compare_exchange_strong(expected, &rt)) {
    std::fputs("the shell's async run time is already set\n", stderr);
    std::abort();
  }
}

runtime::Runtime& async_runtime() {
  auto* rt = g_runtime.load();
  if (!rt) {
    std::fputs("the shell's async run time is used before it was set\n", stderr);
    std::abort();
  }
  return *rt;
}

bool has_async_runtime() {
  return g_runtime.load() != nullptr;
}
void reset_async_runtime_for_tests() {
  g_runtime.store(nullptr);
}

namespace {

// Window labels follow the same character rule as event names.
bool is_valid_label(std::string_view label) {
  return is_valid_event_name(label);
}

}  // namespace

// ---- builder ----------------------------------------------------------------------------------

Builder::Builder() = default;

Builder& Builder::plugin(std::unique_ptr<Plugin> plugin) {
  plugins_.push_back(std::move(plugin));
  return *this;
}
Builder& Builder::on_page_load(PageLoadHook hook) {
  page_load_ = std::move(hook);
  return *this;
}
Builder& Builder::on_window_event(WindowEventHook hook) {
  window_event_hooks_.push_back(std::move(hook));
  return *this;
}
Builder& Builder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}
Builder& Builder::invoke_handler(InvokeHandler handler) {
  invoke_handler_ = std::move(handler);
  return *this;
}
Builder& Builder::options(BuildOptions options) {
  options_ = std::move(options);
  return *this;
}

std::vector<std::string> Builder::plugin_names() const {
  std::vector<std::string> names;
  for (const auto& p : plugins_)
    names.push_back(p->name());
  return names;
}

// `io` is declared first and so destroyed last: the guard, the signal set and the descriptor all
// refer to it. The hint of 1 tells Asio that one thread runs the loop.
struct App::Loop {
  asio::io_context io{1};
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
  std::optional<asio::signal_set> signals;
  // Used instead of `signals` when the process keeps the termination signals blocked.
  std::optional<asio::posix::stream_descriptor> signal_fd;
  // The buffer a pending signalfd read fills. It lives here because it must outlast the call that
  // starts the read.
  signalfd_siginfo signal_info{};
};

// Uses the builder up: its plug-ins, hooks and options are moved out. Defaults are filled in
// before the plug-ins initialise, so `initialise` can already use the path resolver, dialogs and
// clipboard. The first plug-in that fails ends the build, and those after it are not initialised.
Result<std::shared_ptr<App>> Builder::build(GeneratedContext context) {
  // `make_shared` can't reach the private constructor; `Builder` can, as a friend. The shared_ptr
  // is also what makes `weak_from_this` work later.
  std::shared_ptr<App> app(new App());
  app->loop_ = std::make_unique<App::Loop>();
  app->tray_ = std::make_unique<Tray>(*app);
  app->context_ = std::move(context);
  app->options_ = std::move(options_);
  if (!app->options_.path_resolver)
    app->options_.path_resolver = std::make_shared<PathResolver>(
        PathResolverRoots::from_environment(app->context_.identity.identifier));
  if (!app->options_.dialogs) app->options_.dialogs = std::make_shared<dialogs::HeadlessDialogs>();
  app->manage(app->options_.path_resolver);
  if (!app->options_.clipboard) app->options_.clipboard = clipboard::process_clipboard();
  app->manage(app->options_.dialogs);
  app->plugins_ = std::move(plugins_);
  app->page_load_ = std::move(page_load_);
  app->window_event_hooks_ = std::move(window_event_hooks_);
  app->setup_ = std::move(setup_);
  app->invoke_handler_ = std::move(invoke_handler_);
  for (auto& p : app->plugins_) {
    auto r = p->initialise(*app);
    if (!r)
      return fail(
          std::move(r.error()).context(fmt::format("plugin-initialise name={}", p->name())));
  }
  return app;
}

// ---- app --------------------------------------------------------------------------------------

App::~App() = default;

int App::run(RunCallback callback) {
  // The order matters. `main_thread_` is a plain field, so it is written before `running_` tells
  // other threads to read it. `restart` clears the stopped state an earlier `end_loop` left,
  // without which `io.run` would return at once. The work guard keeps the loop waiting when its
  // queue is empty.
  run_callback_ = std::move(callback);
  main_thread_ = std::this_thread::get_id();
  exiting_ = false;
  loop_->io.restart();
  loop_->work.emplace(loop_->io.get_executor());
  running_ = true;
  // Queued before the signal watch starts, so a signal that was already pending is handled after
  // the plug-ins are ready and setup has run.
  asio::post(loop_->io, [this] {
    for (auto& p : plugins_)
      p->on_ready(*this);
    if (setup_) {
      // Moved to a local, so whatever the hook captured is released when this step ends.
      auto setup = std::move(setup_);
      auto r = setup(*this);
      if (!r) throw std::runtime_error("the setup hook failed: " + r.error().full_text());
    }
    RunEvent ready{RunEventKind::kReady};
    deliver_run_event(ready);
  });
  start_signal_watch();
  // A destructor, so that the state is also put back when an exception leaves `io.run`.
  struct Stop {
    App* app;
    ~Stop() {
      // Set before `running_` is cleared: `try_run_on_main_thread` reads `running_` first, and in
      // the other order it could see a loop neither running nor ended and queue work that nobody
      // would run.
      app->loop_ended_ = true;
      app->running_ = false;
      app->main_thread_ = {};
      app->loop_->signals.reset();
      app->loop_->signal_fd.reset();
    }
  } stop{this};
  loop_->io.run();
  return exit_code_;
}

void App::start_signal_watch() {
  if (!options_.on_interrupt_signal && !options_.on_terminate_signal) return;
  // A process that blocks both signals from its entry on (so that one arriving before the loop
  // runs stays pending rather than killing it) has them taken here, pending ones first, and no
  // thread ever runs a handler for them.
  sigset_t current, both;
  ::pthread_sigmask(SIG_SETMASK, nullptr, &current);
  sigemptyset(&both);
  sigaddset(&both, SIGINT);
  sigaddset(&both, SIGTERM);
  // Both must be blocked, since an unblocked signal takes its usual action instead of waiting to
  // be read from the signalfd.
  const bool blocked = sigismember(&current, SIGINT) == 1 && sigismember(&current, SIGTERM) == 1;
  if (blocked) {
    const int fd = ::signalfd(-1, &both, SFD_NONBLOCK | SFD_CLOEXEC);
    if (fd >= 0) {
      // The descriptor object owns `fd` from here and closes it when `Stop` resets it.
      loop_->signal_fd.emplace(loop_->io, fd);
      // Handles one signal, then passes a copy of itself to the next read. Only one read is
      // pending at a time because they share `signal_info`. An error, such as the abort after
      // `end_loop` cancels, ends the chain.
      struct Reread {
        App* app;
        void operator()(const boost::system::error_code& ec, std::size_t) const {
          if (ec || !app->loop_->signal_fd) return;
          app->on_termination_signal(static_cast<int>(app->loop_->signal_info.ssi_signo));
          if (!app->loop_->signal_fd) return;
          app->loop_->signal_fd->async_read_some(
              asio::buffer(&app->loop_->signal_info, sizeof app->loop_->signal_info), *this);
        }
      };
      loop_->signal_fd->async_read_some(
          asio::buffer(&loop_->signal_info, sizeof loop_->signal_info), Reread{this});
      return;
    }
    spdlog::warn("signalfd failed ({}); taking SIGINT and SIGTERM on the loop's thread",
                 std::strerror(errno));
  }
  loop_->signals.emplace(loop_->io, SIGINT, SIGTERM);
  // The handler is in place: pending ones may come now.
  if (blocked) ::pthread_sigmask(SIG_UNBLOCK, &both, nullptr);
  // A signal_set wait completes for a single signal, so the handler has to wait again after each
  // one.
  struct Rearm {
    App* app;
    void operator()(const boost::system::error_code& ec, int signal) const {
      if (ec || !app->loop_->signals) return;
      app->on_termination_signal(signal);
      if (!app->loop_->signals) return;
      app->loop_->signals->async_wait(*this);
    }
  };
  loop_->signals->async_wait(Rearm{this});
}

void App::on_termination_signal(int signal) {
  const auto& handler =
      signal == SIGTERM ? options_.on_terminate_signal : options_.on_interrupt_signal;
  if (handler) handler(*this);
}

bool App::is_main_thread() const {
  // `running_` is tested first, so before and after the loop the answer is false on every thread
  // and `run_on_main_thread` queues.
  return running_.load() && std::this_thread::get_id() == main_thread_;
}

void App::run_on_main_thread(std::function<void()> f) {
  if (is_main_thread()) {
    // Runs before the call returns, so a caller must not hold `mutex_` or a window's mutex that
    // `f` may lock; neither is recursive.
    f();
    return;
  }
  asio::post(loop_->io, std::move(f));
}

Result<void> App::try_run_on_main_thread(std::function<void()> f) {
  {
    std::lock_guard lock(mutex_);
    if (post_failure_) return fail(*post_failure_);
  }
  // Before the first `run` both `running_` and `loop_ended_` are false and `f` is queued. After an
  // exception has ended the loop `exiting_` may still be false, and the second test is what
  // refuses.
  if (exiting_.load() || (!running_.load() && loop_ended_.load()))
    return fail("the main thread's event loop has ended");
  run_on_main_thread(std::move(f));
  return {};
}

void App::set_main_thread_post_failure_for_tests(std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  post_failure_ = std::move(text);
}

void App::set_window_operation_failure_for_tests(WindowOperation operation, std::string label,
                                                 std::string text) {
  std::lock_guard lock(mutex_);
  window_operation_failure_ = WindowOperationFailure{operation, std::move(label), std::move(text)};
}

void App::clear_window_operation_failure_for_tests() {
  std::lock_guard lock(mutex_);
  window_operation_failure_.reset();
}

std::optional<std::string> App::window_operation_failure(WindowOperation operation,
                                                         std::string_view label) const {
  std::lock_guard lock(mutex_);
  const auto& f = window_operation_failure_;
  if (!f || f->operation != operation || f->label != label) return std::nullopt;
  return f->text;
}

asio::any_io_executor App::main_executor() {
  return loop_->io.get_executor();
}

// The exit requests hold the application weakly: one that arrives after the loop has ended stays
// in the loop's queue, which the application owns, and a strong reference there would keep both
// alive for ever.
void App::request_exit(std::optional<int> code) {
  // A missing code stays missing in the events but becomes 0 as the result:
  // `request_exit(std::nullopt)` makes `run` return 0, `request_exit(3)` makes it return 3. Once
  // one request is let through, those queued behind it do nothing; if it was prevented, the next
  // one asks again.
  run_on_main_thread([weak = weak_from_this(), code] {
    const auto self = weak.lock();
    if (!self || self->exiting_) return;
    RunEvent requested{RunEventKind::kExitRequested, code};
    self->deliver_run_event(requested);
    if (requested.exit_prevented()) return;
    self->end_loop(code.value_or(0), code);
  });
}

void App::exit_unconditionally(int code) {
  run_on_main_thread([weak = weak_from_this(), code] {
    const auto self = weak.lock();
    if (!self || self->exiting_) return;
    self->end_loop(code, code);
  });
}

void App::end_loop(int code, std::optional<int> event_code) {
  // Set before the event goes out: an exit requested by an Exit handler runs inline, and this flag
  // is what stops it from entering `end_loop` again.
  exiting_ = true;
  exit_code_ = code;
  RunEvent exit{RunEventKind::kExit, event_code};
  deliver_run_event(exit);
  if (loop_->signals) loop_->signals->cancel();
  if (loop_->signal_fd) loop_->signal_fd->cancel();
  loop_->work.reset();
  // Handlers still queued are not run; they stay in the io_context until it is restarted or
  // destroyed.
  loop_->io.stop();
}

// Passed on by reference, so `request_exit` can read afterwards whether somebody prevented the
// exit. The run callback comes last, after the plug-ins.
void App::deliver_run_event(RunEvent& event) {
  for (auto& p : plugins_)
    p->on_run_event(*this, event);
  if (run_callback_) run_callback_(*this, event);
}

Result<Window> App::create_window(WindowOptions o) {
  if (!is_valid_label(o.label))
    return fail(fmt::format(
        "invalid window label `{}`: only letters, digits, '-', '/', ':' and '_' are allowed",
        o.label));
  auto impl = std::make_shared<WindowImpl>();
  // Weak, because the `App` owns its windows through `windows_` and a strong reference back would
  // keep both alive.
  impl->app = weak_from_this();
  auto& s = impl->state;
  s.label = o.label;
  s.url = o.url;
  s.title = o.title;
  s.inner_size = o.inner_size;
  s.min_inner_size = o.min_inner_size;
  s.position = o.position.value_or(Position{});
  s.visible = o.visible;
  // A hidden window can't hold the focus: with `focused` true and `visible` false this is false,
  // while `focused_at_creation` below keeps the wish.
  s.focused = o.visible && o.focused;
  s.always_on_top = o.always_on_top;
  s.maximized = o.maximized;
  s.fullscreen = o.fullscreen;
  s.init_scripts = o.init_scripts;
  s.decorations = o.decorations;
  s.resizable = o.resizable;
  s.minimizable = o.minimizable;
  s.shadow = o.shadow;
  s.skip_taskbar = o.skip_taskbar;
  s.accept_first_mouse = o.accept_first_mouse;
  s.tool_window = o.tool_window;
  s.scale_factor = o.scale_factor;
  s.corner_radius = o.corner_radius;
  s.owner = o.owner;
  s.focused_at_creation = o.focused;
  {
    // The checks and the insertion share one lock, so two threads can't both create the same
    // label. A destroyed owner has already left the table, and a window naming itself as owner
    // isn't in it yet; both fail.
    std::lock_guard lock(mutex_);
    if (windows_.contains(o.label))
      return fail(fmt::format("a window with label `{}` already exists", o.label));
    if (o.owner && !windows_.contains(*o.owner))
      return fail(fmt::format("window `{}` is destroyed", *o.owner));
    windows_.emplace(o.label, impl);
  }
  Window window(impl);
  // On the main thread the plug-ins and page-load hook finish before `create_window` returns; from
  // elsewhere they run later, though `get_window` finds the window already.
  run_on_main_thread([self = shared_from_this(), impl, url = o.url] {
    Window w(impl);
    for (auto& p : self->plugins_)
      p->on_window_created(*self, w);
    self->deliver_page_load(impl, url);
  });
  return window;
}

std::optional<Window> App::get_window(std::string_view label) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  return Window(it->second);
}

std::vector<Window> App::windows() const {
  std::lock_guard lock(mutex_);
  std::vector<Window> out;
  for (const auto& [_, w] : windows_)
    out.emplace_back(w);
  return out;
}

void App::deliver_window_event(const std::shared_ptr<WindowImpl>& w, WindowEvent event) {
  Window window(w);
  for (auto& p : plugins_)
    p->on_window_event(*this, window, event);
  for (auto& hook : window_event_hooks_)
    hook(*this, window, event);
  // Copied under the window's mutex and called without it, so a listener may change the listeners.
  // Such a change takes effect from the next event.
  std::vector<std::function<void(const WindowEvent&)>> listeners;
  {
    std::lock_guard lock(w->mutex);
    for (const auto& [_, l] : w->listeners)
      listeners.push_back(l);
  }
  for (auto& l : listeners)
    l(event);
}

void App::deliver_page_load(const std::shared_ptr<WindowImpl>& w, std::string url) {
  if (!page_load_) return;
  Window window(w);
  page_load_(*this, window, PageLoadEvent{PageLoadKind::kStarted, url});
  // The Started hook may destroy the window, and then no Finished follows.
  if (window.is_destroyed()) return;
  page_load_(*this, window, PageLoadEvent{PageLoadKind::kFinished, url});
}

void App::destroy_window(const std::shared_ptr<WindowImpl>& w) {
  {
    std::lock_guard lock(w->mutex);
    // Test and set under one lock: a second call returns here, so the Destroyed event and the exit
    // request aren't repeated.
    if (w->state.destroyed) return;
    w->state.destroyed = true;
    w->state.visible = false;
    w->state.focused = false;
  }
  bool last = false;
  {
    std::lock_guard lock(mutex_);
    windows_.erase(w->state.label);
    last = windows_.empty();
  }
  // Sent after the window has left the table, so handlers no longer find it by label. Only then
  // does the last window's end ask for an exit, which can still be prevented.
  deliver_window_event(w, WindowEvent{.kind = WindowEventKind::kDestroyed});
  if (last && !exiting_) request_exit(std::nullopt);
}

namespace {

std::string mime_for(std::string_view path) {
  // Only the last extension counts, so "app.min.js" gives ".js".
  const auto ext = std::filesystem::path(path).extension().string();
  if (ext == ".html") return "text/html";
  if (ext == ".js" || ext == ".mjs") return "text/javascript";
  if (ext == ".css") return "text/css";
  if (ext == ".json") return "application/json";
  if (ext == ".svg") return "image/svg+xml";
  if (ext == ".png") return "image/png";
  if (ext == ".woff2") return "font/woff2";
  return "application/octet-stream";
}

// Adds the hashes to the policy's script-src directive (creating one when the policy has none).
std::string complete_csp(std::string_view base, const std::vector<assets::CspHash>& hashes) {
  std::string extra;
  for (const auto& h : hashes) {
    extra += ' ';
    extra += h.hash;
  }
  std::string policy(base);
  const auto at = policy.find("script-src");
  if (at == std::string::npos) {
    // With H as the hash, "default-src 'self'" becomes "default-src 'self'; script-src 'self' H",
    // and an empty policy becomes "script-src 'self' H". A script-src replaces default-src for
    // scripts, so 'self' is named to keep the application's own script files loading.
    if (!policy.empty() && policy.back() != ';') policy += ';';
    if (!policy.empty()) policy += ' ';
    return policy + "script-src 'self'" + extra;
  }
  const auto end = policy.find(';', at);
  // Goes in at the end of the directive: "script-src 'self'; img-src *" becomes "script-src 'self'
  // H; img-src *".
  policy.insert(end == std::string::npos ? policy.size() : end, extra);
  return policy;
}

}  // namespace

std::optional<AssetResponse> App::serve_asset(std::string_view request_path) const {
  if (!context_.assets) return std::nullopt;
  // Brings the request to the table's form: the query and fragment go, an empty path means the
  // main page, and a leading slash is added. "about?x=1" becomes "/about" and, if that isn't
  // found, "/about.html" is tried below.
  std::string path(request_path.substr(0, request_path.find_first_of("?#")));
  if (path.empty() || path == "/") path = "/index.html";
  if (path.front() != '/') path.insert(path.begin(), '/');
  auto bytes = assets::lookup_asset(*context_.assets, path);
  // Only paths without an extension get the second try; a missing "/logo.png" is simply not found.
  if (!bytes && std::filesystem::path(path).extension().empty()) {
    path += ".html";
    bytes = assets::lookup_asset(*context_.assets, path);
  }
  if (!bytes) return std::nullopt;
  AssetResponse r{path, mime_for(path), std::move(*bytes), std::nullopt};
  if (r.mime_type == "text/html")
    r.content_security_policy = complete_csp(context_.content_security_policy,
                                             assets::page_csp_hashes(*context_.assets, path));
  return r;
}

PathResolver& App::path_resolver() const {
  // Not null after a successful `build`, which creates a resolver when the options bring none.
  return *options_.path_resolver;
}

std::vector<std::string> App::plugin_names() const {
  std::vector<std::string> names;
  for (const auto& p : plugins_)
    names.push_back(p->name());
  return names;
}

}  // namespace tw::platform::shell
