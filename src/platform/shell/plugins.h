// The shell's nine plug-ins, each as real as this platform allows.
//
// - "single-instance": one running instance per user. The first start listens on a Unix socket in
//   $XDG_RUNTIME_DIR (or a 0700 folder under /tmp named for the uid); a later start connects,
//   forwards its arguments and working directory, and exits. A lock file decides two simultaneous
//   starts; a socket nobody answers on (a crashed instance) is taken over; both ends check the
//   peer's uid. The handler runs on the main thread. A start waits 5 s at most, for the lock and
//   then for the instance to take its arguments; an instance that stays silent (a stopped one)
//   makes it say so on standard error and end with 1. A connection that has not sent its whole
//   request within 5 s is closed.
// - "window-state": saves and restores the tracked windows' size, position, maximised and
//   full-screen state (as the flags select) in a JSON file under the local data directory.
// - "deep-link": keeps the scheme registration as a desktop entry under
//   $XDG_DATA_HOME/applications, made the scheme's default handler in
//   $XDG_CONFIG_HOME/mimeapps.list (where a desktop's link opener looks), answers the links
//   present at launch and passes open-URL events on.
// - "global-shortcut": a registry of key combinations by id whose presses are raised by `trigger`
//   (there is no global key grab here); the handler runs on the main thread.
// - "notification" (recorded), "os" (uname), "opener" (xdg-open without a shell, or a recording
//   launcher in tests; link interception as a decision function), "drag" (recorded). The
//   "updater" plug-in is the updater layer's (src/platform/updater).
//
//   builder.plugin(std::make_unique<SingleInstancePlugin>(
//       [](App& app, std::vector<std::string> args, std::string cwd) { ... }));
#pragma once

#include "platform/shell/shell.h"

#include <sys/types.h>

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tw::platform::shell {

// ---- single instance ------------------------------------------------------------------------

using SecondLaunchHandler =
    std::function<void(App&, std::vector<std::string> args, std::string cwd)>;

struct SingleInstanceOptions {
  // Where the socket and its lock live; empty: $XDG_RUNTIME_DIR, else /tmp/<identifier>-<uid>.
  std::optional<std::filesystem::path> directory;
  // What a second start does after forwarding; the default flushes and ends the process with 0.
  std::function<void()> exit_after_forwarding;
  // How long a start waits for the start lock, and then for the running instance to take its
  // arguments.
  std::chrono::milliseconds answer_timeout{5000};
  // How long the instance waits for a connection's whole request line before it closes the
  // connection: a client that connects and stays silent, or sends a byte now and then, must not
  // hold a descriptor for ever.
  std::chrono::milliseconds request_timeout{5000};
  // What a start does when the instance (or a start holding the lock) does not answer in time,
  // given "another instance is running but does not answer (pid {pid})"; the default writes it
  // to standard error and ends the process with 1.
  std::function<void(const std::string& message)> exit_unanswered;
};

class SingleInstancePlugin final : public Plugin {
 public:
  explicit SingleInstancePlugin(SecondLaunchHandler handler, SingleInstanceOptions options = {});
  ~SingleInstancePlugin() override;
  std::string name() const override { return "single-instance"; }
  Result<void> initialise(App& app) override;
  void on_ready(App& app) override;
  void on_run_event(App& app, const RunEvent& e) override;

  // True once this process owns the socket; false after it forwarded to another instance.
  bool is_primary() const { return primary_; }
  const std::filesystem::path& socket_path() const { return socket_path_; }

 private:
  struct Listener;
  Result<void> not_answering(pid_t pid);
  SecondLaunchHandler handler_;
  SingleInstanceOptions options_;
  std::filesystem::path socket_path_;
  bool primary_ = false;
  int listen_fd_ = -1;
  std::shared_ptr<Listener> listener_;
};

// The per-user folder for the socket: $XDG_RUNTIME_DIR when it is set, a directory and ours;
// otherwise /tmp/<identifier>-<uid>, created 0700 and refused unless it is ours, not a link and
// closed to others.
Result<std::filesystem::path> single_instance_directory(const std::string& identifier);

// ---- window state ---------------------------------------------------------------------------

namespace window_state_flags {
inline constexpr std::uint32_t kSize = 1;
inline constexpr std::uint32_t kPosition = 2;
inline constexpr std::uint32_t kMaximized = 4;
inline constexpr std::uint32_t kVisible = 8;
inline constexpr std::uint32_t kDecorations = 16;
inline constexpr std::uint32_t kFullscreen = 32;
}  // namespace window_state_flags

struct WindowStateOptions {
  std::uint32_t flags = 0;
  std::string file_name = ".window-state.json";
  // Whether a window label is tracked.
  std::function<bool(std::string_view)> filter;
};

class WindowStatePlugin final : public Plugin {
 public:
  explicit WindowStatePlugin(WindowStateOptions options);
  std::string name() const override { return "window-state"; }
  Result<void> initialise(App& app) override;
  void on_window_created(App& app, Window& w) override;
  void on_window_event(App& app, Window& w, const WindowEvent& e) override;
  void on_run_event(App& app, const RunEvent& e) override;

  const WindowStateOptions& options() const { return options_; }
  // Writes the tracked windows' current state now.
  Result<void> save(App& app);
  const std::filesystem::path& file() const { return file_; }

 private:
  void remember(const Window& w);
  WindowStateOptions options_;
  std::filesystem::path file_;
  std::mutex mutex_;
  Json saved_ = Json::object();
};

// ---- deep links -----------------------------------------------------------------------------

// A desktop's mimeapps.list with `desktop_file` as the default application of each of
// `mime_types` under [Default Applications] (the section made at the end when missing); earlier
// defaults of those types go, every other line stays.
std::string mimeapps_with_defaults(std::string_view list,
                                   const std::vector<std::string>& mime_types,
                                   std::string_view desktop_file);

class DeepLinkPlugin final : public Plugin {
 public:
  std::string name() const override { return "deep-link"; }
  // Registers the context's schemes (a desktop entry under $XDG_DATA_HOME/applications).
  Result<void> initialise(App& app) override;

  // The links the process was started with: its command line holds exactly the program and one
  // argument, and that argument is a URL of a registered scheme. Nothing otherwise.
  Result<std::optional<std::vector<std::string>>> get_current() const;
  // Subscribes to later open-URL events (one list per event).
  void on_open_url(std::function<void(std::vector<std::string>)> handler);
  // An open-URL event, as the desktop would raise it.
  void open_urls(std::vector<std::string> urls);
  std::vector<std::string> registered_schemes() const;

 private:
  App* app_ = nullptr;
  mutable std::mutex mutex_;
  std::vector<std::string> schemes_;
  std::vector<std::string> launch_args_;
  std::vector<std::function<void(std::vector<std::string>)>> handlers_;
};

// The scheme of `url` ("tarnwhistle" of "tarnwhistle://x") when it has one, lower-cased.
std::optional<std::string> url_scheme(std::string_view url);

// ---- global shortcuts -----------------------------------------------------------------------

enum class ShortcutState { kPressed, kReleased };
// Every press and release of a registered combination, with the combination's id.
using ShortcutHandler = std::function<void(App&, std::uint32_t id, ShortcutState)>;

// A key combination in its canonical form: the modifiers present, in the order shift, control,
// alt, super, then the key's W3C code name ("shift+control+KeyK"). The id depends on the
// modifiers and the key alone, so every spelling of one combination has the same id.
struct ShortcutCombination {
  std::string text;
  std::uint32_t id = 0;
  bool operator==(const ShortcutCombination&) const = default;
};

// Tokens separated by "+", blanks around a token and letter case ignored: modifiers first
// ("Shift", "Control"/"Ctrl", "Alt"/"Option", "Super"/"Command"/"Cmd", and the four
// "CommandOrControl" forms, which mean Control here), then exactly one key, by its W3C code name
// or a short form ("K", "1", ",", ".", "Esc", "Up", "Num5", ...). The tray's accelerators and the
// global shortcuts both parse with it.
Result<ShortcutCombination> parse_shortcut(std::string_view text);

class GlobalShortcutPlugin final : public Plugin {
 public:
  explicit GlobalShortcutPlugin(ShortcutHandler handler) : handler_(std::move(handler)) {}
  std::string name() const override { return "global-shortcut"; }
  Result<void> initialise(App& app) override {
    app_ = &app;
    return {};
  }
  // Parses the text again and registers its combination; a combination registered already, or
  // held by another program, is refused.
  Result<void> register_shortcut(std::string_view text);
  Result<void> unregister_shortcut(std::string_view text);
  void unregister_all();
  bool is_registered(std::string_view text) const;
  // The canonical texts, in registration order.
  std::vector<std::string> registered() const;
  // A press or release of a combination, as the desktop would report it; combinations not
  // registered reach nobody.
  void trigger(std::uint32_t id, ShortcutState state);

  // Test hooks: the combination is held by another program (registering it is refused), or its
  // release is refused.
  void set_held_elsewhere_for_tests(std::string_view text, bool held);
  void set_release_refused_for_tests(std::string_view text, bool refused);

 private:
  App* app_ = nullptr;
  ShortcutHandler handler_;
  mutable std::mutex mutex_;
  std::vector<ShortcutCombination> registered_;
  std::vector<std::uint32_t> held_elsewhere_;
  std::vector<std::uint32_t> release_refused_;
};

// ---- notifications, OS, drag ----------------------------------------------------------------

struct Notification {
  std::string title;
  std::string body;
};

// On a session bus that answers ($DBUS_SESSION_BUS_ADDRESS, else $XDG_RUNTIME_DIR/bus, chosen
// once when the plug-in starts) a notification is a call of org.freedesktop.Notifications.Notify,
// made on the blocking pool with a 5 s time-out; without one it is only recorded, which start-up
// logs once. Every notification is also kept for `shown`.
class NotificationPlugin final : public Plugin {
 public:
  std::string name() const override { return "notification"; }
  Result<void> initialise(App& app) override;
  // Fails when the bus's notification service does not take the call.
  boost::asio::awaitable<Result<void>> show(Notification n);
  std::vector<Notification> shown() const;
  // The bus chosen at start, or none.
  const std::optional<std::string>& bus_address() const { return bus_; }

 private:
  std::string app_name_;
  std::optional<std::string> bus_;
  mutable std::mutex mutex_;
  std::vector<Notification> shown_;
};

// One Notify call on the bus at `address`: `app_name`, no replacement, no icon, the title as
// summary, the body, no actions, no hints, the server's own expiry.
Result<void> notify_on_session_bus(const std::string& address, const std::string& app_name,
                                   const Notification& n, std::chrono::milliseconds timeout);

struct OsInfo {
  std::string platform;  // "linux"
  std::string family;    // "unix"
  std::string version;   // kernel release
  std::string arch;      // "x86_64"
  std::string hostname;
};

class OsPlugin final : public Plugin {
 public:
  std::string name() const override { return "os"; }
  OsInfo info() const;
  std::optional<Result<Json>> invoke(App&, std::string_view command, const Json&) override;
};

struct DragItem {
  std::vector<std::string> paths;
  std::string icon;
};

class DragPlugin final : public Plugin {
 public:
  std::string name() const override { return "drag"; }
  void start_drag(const Window& from, DragItem item);
  std::vector<std::pair<std::string, DragItem>> drags() const;  // (window label, item)

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, DragItem>> drags_;
};

// ---- opener ---------------------------------------------------------------------------------

// Starts the desktop's handler for a URL or a file.
class Launcher {
 public:
  virtual ~Launcher() = default;
  virtual Result<void> launch(const std::string& target) = 0;
};

// xdg-open, started directly (no shell), the target as its one argument, stdin from /dev/null.
class XdgOpenLauncher final : public Launcher {
 public:
  Result<void> launch(const std::string& target) override;
};

class RecordingLauncher final : public Launcher {
 public:
  Result<void> launch(const std::string& target) override;
  std::vector<std::string> launched() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> launched_;
};

// One click in a web view, as the page-side script sees it.
struct LinkClick {
  int button = 0;  // 0: the main button
  bool meta = false;
  bool alt = false;
  bool ctrl = false;
  bool shift = false;
  std::optional<std::string> href;  // nothing: not on a link with an address
  std::string target;
};

struct OpenerOptions {
  bool intercept_links = true;
  std::shared_ptr<Launcher> launcher;  // default: XdgOpenLauncher
};

class OpenerPlugin final : public Plugin {
 public:
  explicit OpenerPlugin(OpenerOptions options = {});
  std::string name() const override { return "opener"; }
  // Opens an http, https, mailto or tel URL with the desktop's handler; other schemes are refused.
  Result<void> open_url(const std::string& url);
  // Opens an existing file or folder with the desktop's handler.
  Result<void> open_path(const std::filesystem::path& path);
  // The page script's decision: true when the click is taken over (and the URL opened outside).
  bool handle_link_click(const LinkClick& click);
  bool intercepts_links() const { return options_.intercept_links; }

 private:
  OpenerOptions options_;
};

// The schemes the opener lets through: "http", "https", "mailto", "tel".
bool opener_allows_scheme(std::string_view scheme);

}  // namespace tw::platform::shell
