// The program code the application start hands to the shell: the run-event callback, the
// second-launch handler and the page-load hook.
//
// Their full bodies belong to the subsystems that own windows, user settings and desktop
// integration. Until those land, each does the least its role asks (written at each function) and
// finds its collaborators as the setup hook registered them, with non-aborting look-ups:
// - `relaunch::Handler`: holds what later launches asked for (16 kept, the oldest dropped); a
//   launch before it is registered is dropped with "single-instance-relaunch-handler-unavailable";
// - `deeplinks::Handler`: takes the deep links queued by second launches once the main page loaded.
//
// The run-event callback and the termination signals' handlers here are the defaults of a start
// without a terminate veto (the composition root hands the start the veto's own): whatever asks
// for an exit, the program ends in its own quit.
//
//   app->run(&tw::lib::quit_at_exit_request);
#pragma once

#include "platform/shell/plugins.h"
#include "platform/shell/shell.h"

#include <optional>
#include <string>
#include <vector>

namespace tw::lib {

// The program's own quit code: the only exit request that is let through.
inline constexpr int kAppQuitCode = 2147483646;

// The deep link a second launch carries.
struct DeepLinkLaunch {
  std::string url;
  bool operator==(const DeepLinkLaunch&) const = default;
};

// The default run-event callback: the quit code goes through; any other exit request is refused
// and answered with the program's own quit.
void quit_at_exit_request(platform::shell::App& app, platform::shell::RunEvent& event);
// The default signal handlers: SIGINT asks for an exit with 0, as the tray's quit does; SIGTERM
// quits with the program's own code.
void exit_request_on_interrupt(platform::shell::App& app);
void quit_on_terminate(platform::shell::App& app);
// The single-instance plug-in's handler for a launch that is no context-menu request (the
// composition root hands those to their own handler first): it is queued in the relaunch handler,
// with its deep link when its only argument is a URL of the program's scheme.
void handle_second_launch(platform::shell::App& app, std::vector<std::string> args,
                          std::string cwd);
// A deep link only when the command line is exactly the program and one URL of `deeplink_scheme`.
std::optional<DeepLinkLaunch> parse_launch_args(const std::vector<std::string>& args,
                                                const std::string& deeplink_scheme);
// The page-load hook, owning its copy of the main window's label.
void handle_main_page_loaded(const std::string& main_label, platform::shell::App& app,
                             platform::shell::Window& window,
                             const platform::shell::PageLoadEvent& event);

}  // namespace tw::lib
