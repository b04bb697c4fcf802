// The application start and the process entry.
//
// `process_main` names the main thread, leaves the place where the JS engine's process-wide
// initialisation runs (before any other thread exists), builds the async run time and runs
// `application_start` on the main thread. The start creates the checkpoint registry, hands the
// run time to the shell, reads the configuration through the injected reader, registers the nine
// plug-ins in their fixed order, installs the hooks and the command dispatcher, builds the
// generated context on an 8 MiB thread, builds the shell and gives the main thread to its event
// loop. Neither returns: the process ends with 0 after the program's own quit (which SIGINT and
// SIGTERM lead to, each by its handler), and with 101 when anything fails before the loop runs.
//
//   int main(int argc, char** argv) {
//     tw::lib::process_main({.read_config = read_config, .args = {argv, argv + argc}});
//   }
#pragma once

#include "lib/assets/embedded_assets.h"
#include "lib/hooks.h"
#include "lib/start_config.h"
#include "platform/shell/plugins.h"
#include "platform/shell/shell.h"

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace tw::lib {

// What ends the process with 101 before the event loop runs: thrown, caught by process_main.
struct Panic : std::runtime_error {
  using std::runtime_error::runtime_error;
};

using AppSetup =
    std::function<Result<void>(platform::shell::App&, std::shared_ptr<const StartConfig>)>;

struct StartOptions {
  ConfigReader read_config;
  // The setup hook's body; it owns the configuration from now on.
  AppSetup setup;
  // The command dispatcher; none answers every command "not handled".
  platform::shell::InvokeHandler dispatcher;
  platform::shell::SecondLaunchHandler second_launch = &handle_second_launch;
  // The global-shortcut plug-in's one handler; none: presses reach nobody.
  platform::shell::ShortcutHandler global_shortcut;
  platform::shell::RunCallback run_event = &quit_at_exit_request;
  // Every event of every window; none: window events need nothing of the program.
  platform::shell::WindowEventHook window_event;
  // What SIGINT and SIGTERM do, on the main thread.
  std::function<void(platform::shell::App&)> interrupt_signal = &exit_request_on_interrupt;
  std::function<void(platform::shell::App&)> terminate_signal = &quit_on_terminate;
  std::function<platform::shell::GeneratedContext(const assets::EmbeddedAssetTable&)>
      context_builder;
  std::vector<std::string> args;
  // Runs once the loop has ended, before the process does: closes what the setup hook opened,
  // within the time it is given. None: nothing to close.
  std::function<void(platform::shell::App&, std::chrono::milliseconds)> close_storage;
};

// The plug-ins, in the order the shell must get them: single instance, updater, global shortcuts,
// deep links, notifications, OS information, opener, window state (the main window only: size,
// position, maximised, full-screen in ".window-state.json"), drag-out.
void register_shell_plugins(platform::shell::Builder& builder, const std::string& main_label,
                            platform::shell::SecondLaunchHandler second_launch,
                            platform::shell::ShortcutHandler global_shortcut);

// The process status for an exit code the loop let through: the program's own quit is a clean 0.
int exit_status_for(int code);

// SIGINT and SIGTERM stay blocked in every thread from the process entry on (each thread inherits
// the mask of the one that starts it) until the loop takes them (`StartOptions::interrupt_signal`
// and `terminate_signal`):
// one that comes in the first milliseconds, before any handler could exist, then still ends in a
// clean quit instead of killing the process. `process_main` blocks them first thing. The
// program's executable also lists `block_termination_signals_at_load` in its .preinit_array,
// which runs before the shared libraries' own initialisation, milliseconds earlier:
//
//   [[gnu::section(".preinit_array"), gnu::used]] static auto* const block_signals =
//       &tw::lib::block_termination_signals_at_load;
void block_termination_signals();
void block_termination_signals_at_load(int argc, char** argv, char** envp);

// Runs the start on the calling (main) thread; ends the process.
[[noreturn]] void application_start(StartOptions options);

// The program's entry point.
[[noreturn]] void process_main(StartOptions options);

}  // namespace tw::lib
