// The program code the application start hands to the shell: the window-event hook, the run-event
// callback, the second-launch and global-shortcut handlers and the page-load hook.
//
// Their full bodies belong to the subsystems that own windows, user settings and desktop
// integration. Until those land, each does the least its role asks (written at each function) and
// finds its collaborators as application state, so that the later services plug in by registering
// themselves:
// - `TaskbarIconRuntimeState`: the flag that keeps the program alive in the tray;
// - `TerminateVeto`: what decides a refused exit request;
// - `RelaunchHandler`: takes what a second launch asked for; until it is registered,
//   `RelaunchQueue` holds up to 16 requests (the oldest dropped);
// - `DeeplinksHandler`: takes the deep links queued by second launches once the main page loaded.
//
//   builder.on_window_event(&tw::lib::main_window_hide_on_close);
//   app->run(&tw::lib::handle_exit_requested);
#pragma once

#include "platform/shell/plugins.h"
#include "platform/shell/shell.h"

#include <atomic>
#include <deque>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

namespace tw::lib {

// The program's own quit code: the only exit request that is let through.
inline constexpr int kAppQuitCode = 2147483646;

struct TaskbarIconRuntimeState {
  std::atomic<bool> flag{false};
};

class TerminateVeto {
 public:
  virtual ~TerminateVeto() = default;
  // A refused exit request; may ask the user, then exits with kAppQuitCode.
  virtual void on_exit_refused(platform::shell::App& app) = 0;
};

// What a second launch asked for.
struct ContextMenuLaunch {
  std::string action;  // "open-files", "compress" or "compress-here"
  std::vector<std::string> files;
};
struct DeepLinkLaunch {
  std::string url;
};
using LaunchRequest = std::variant<ContextMenuLaunch, DeepLinkLaunch>;

class RelaunchHandler {
 public:
  virtual ~RelaunchHandler() = default;
  virtual void handle(platform::shell::App& app, LaunchRequest request) = 0;
};

class RelaunchQueue {
 public:
  static constexpr std::size_t kCapacity = 16;
  // Queues `r`; when full the oldest is dropped and "single-instance-relaunch-queue-overflow"
  // reported.
  void push(LaunchRequest r);
  std::vector<LaunchRequest> drain();
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::deque<LaunchRequest> pending_;
};

class DeeplinksHandler {
 public:
  virtual ~DeeplinksHandler() = default;
  virtual void deeplinks_drain_single_instance_queue() = 0;
};

// The global window-event hook.
void main_window_hide_on_close(platform::shell::App& app, platform::shell::Window& window,
                               const platform::shell::WindowEvent& event);
// The run-event callback.
void handle_exit_requested(platform::shell::App& app, platform::shell::RunEvent& event);
// The single-instance plug-in's handler.
void handle_second_launch(platform::shell::App& app, std::vector<std::string> args,
                          std::string cwd);
// What a second launch's command line asks for; bad context-menu arguments are reported.
std::vector<LaunchRequest> parse_launch_args(const std::vector<std::string>& args,
                                             const std::string& deeplink_scheme);
// The global-shortcut plug-in's handler.
void handle_global_shortcut(platform::shell::App& app, const std::string& shortcut,
                            platform::shell::ShortcutState state);
// The page-load hook, owning its copy of the main window's label.
void handle_main_page_loaded(const std::string& main_label, platform::shell::App& app,
                             platform::shell::Window& window,
                             const platform::shell::PageLoadEvent& event);

}  // namespace tw::lib
