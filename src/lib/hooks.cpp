/*
 * Decides what happens on exit requests, signals, second launches and page loads. The functions
 * keep no state of their own: configuration and handlers are looked up in the app at each call, so
 * a launch that comes before registration is still answered.
 */
#include "lib/hooks.h"

#include "features/analytics/report.h"
#include "features/deeplinks/handler.h"
#include "features/relaunch/handler.h"
#include "lib/start_config.h"

namespace tw::lib {
namespace shell = platform::shell;
using features::analytics::report_non_fatal_error;

namespace {

// The configuration record the setup hook registered, when it did.
std::shared_ptr<const StartConfig> registered_config(const shell::App& app) {
  return app.try_state<const StartConfig>();
}

}  // namespace

void quit_at_exit_request(shell::App& app, shell::RunEvent& event) {
  // Letting the quit code pass keeps the exit asked for below from being refused in its turn. A
  // request with code 0 is prevented and replaced by one with kAppQuitCode.
  if (event.kind != shell::RunEventKind::kExitRequested || event.code == kAppQuitCode) return;
  event.prevent_exit();
  app.exit(kAppQuitCode);
}

void exit_request_on_interrupt(shell::App& app) {
  app.request_exit(0);
}

void quit_on_terminate(shell::App& app) {
  app.exit(kAppQuitCode);
}

std::optional<DeepLinkLaunch> parse_launch_args(const std::vector<std::string>& args,
                                                const std::string& deeplink_scheme) {
  if (args.size() != 2 || deeplink_scheme.empty()) return std::nullopt;
  const auto scheme = shell::url_scheme(args[1]);
  if (!scheme || *scheme != deeplink_scheme) return std::nullopt;
  // The URL is passed on as typed; only the scheme comparison ignores its case.
  return DeepLinkLaunch{args[1]};
}

void handle_second_launch(shell::App& app, std::vector<std::string> args, std::string /*cwd*/) {
  const auto config = registered_config(app);
  features::relaunch::RelaunchEntry entry;
  // Without a registered configuration the scheme is empty, no link is recognised, and the launch
  // is queued as a plain relaunch.
  if (auto link = parse_launch_args(args, config ? config->deeplink_scheme : std::string()))
    entry.deep_link = std::move(link->url);
  const auto handler = app.try_state<features::relaunch::Handler>();
  if (!handler) {
    report_non_fatal_error(features::relaunch::kHandlerUnavailableKey);
    return;
  }
  features::relaunch::relaunch_push(*handler, std::move(entry));
}

void handle_main_page_loaded(const std::string& main_label, shell::App& app, shell::Window& window,
                             const shell::PageLoadEvent& event) {
  if (event.kind != shell::PageLoadKind::kFinished || window.label() != main_label) return;
  features::deeplinks::deeplinks_page_load_trigger(app);
}

}  // namespace tw::lib
