// Test program: runs the real process entry with the reader, setup and hooks that the mode in
// TW_CHILD_MODE selects, and prints what the tests watch on standard output:
//   "ready {checkpoints}" when the loop is ready, "second-launch {args} {cwd}" for a forwarded
//   launch, "exit {checkpoints}" when an exit is let through, and "reported: {key}" should any
//   failure be reported (the fatal paths must report nothing).
#include "features/analytics/report.h"
#include "features/relaunch/handler.h"
#include "lib/app_start.h"
#include "lib/start_config.h"
#include "lib/startup_checkpoints.h"

#include <spdlog/spdlog.h>
#include <unistd.h>
#include <boost/asio/post.hpp>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace {

namespace shell = tw::platform::shell;
using namespace tw::lib;

class PrintingSink final : public tw::features::analytics::ReportSink {
 public:
  void submit(tw::features::analytics::NonFatalReport r) override {
    std::printf("reported: %s\n", r.key.c_str());
    std::fflush(stdout);
  }
};

std::string checkpoints_json() {
  nlohmann::json j = nlohmann::json::object();
  if (auto all = startup_checkpoints())
    for (const auto& [name, value] : *all)
      j[name] = checkpoint_to_string(value);
  return j.dump();
}

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// What the start needs of the built-in configuration: its labels and scheme.
tw::Result<StartConfig> builtin_start_config() {
  StartConfig c;
  c.main_window_label = "main";
  c.deeplink_scheme = "tarnwhistle";
  c.windows = {{"main", "index.html", 1000, 700, 680, 500}};
  return c;
}

// The initialisation task's window step: it runs on the run time and posts the window work to the
// main thread. (Parameters, not lambda captures: they must live as long as the coroutine frame.)
boost::asio::awaitable<void> show_main_window(shell::App& app,
                                              std::shared_ptr<const StartConfig> config) {
  app.run_on_main_thread([&app, config] {
    for (const auto& spec : config->windows) {
      if (spec.label != config->main_window_label) continue;
      auto window =
          app.create_window({.label = spec.label,
                             .url = spec.url,
                             .title = "Tarnwhistle",
                             .inner_size = {spec.width, spec.height},
                             .min_inner_size = shell::Size{spec.min_width, spec.min_height},
                             .visible = false});
      if (!window) {
        spdlog::error("creating the main window failed: {}", window.error().full_text());
        return;
      }
      record_startup_checkpoint("main-window-before-show");
      (void)window->show();
      (void)window->set_focus();
      record_startup_checkpoint("main-window-after-show");
    }
  });
  co_return;
}

// The steps of the setup hook that need no service: the two checkpoints around the service
// set-up, the configuration registered as state first, the relaunch handler that later launches
// land in, and the main window shown.
tw::Result<void> window_only_setup(shell::App& app, std::shared_ptr<const StartConfig> config) {
  record_startup_checkpoint("app-setup-before-service-locator");
  app.manage(std::make_shared<const StartConfig>(*config));
  app.manage(std::make_shared<tw::features::relaunch::Handler>(
      tw::features::relaunch::Handler{app.weak_from_this()}));
  record_startup_checkpoint("app-setup-after-service-locator");
  app.spawn(show_main_window(app, config));
  return {};
}

// The main window is shown by a task of the run time; look again on the main loop until it is.
void exit_once_main_window_shows(shell::App& app) {
  auto w = app.get_window("main");
  if (w && w->snapshot().visible) {
    app.exit(kAppQuitCode);
    return;
  }
  boost::asio::post(app.main_executor(), [&app] { exit_once_main_window_shows(app); });
}

}  // namespace

// Before the shared libraries initialise themselves: see block_termination_signals.
[[gnu::section(".preinit_array"), gnu::used]] static auto* const block_signals =
    &tw::lib::block_termination_signals_at_load;

int main(int argc, char** argv) {
  const auto entered = std::chrono::steady_clock::now();
  // The tests stop some of these children. In the test runner's process group, a stopped child
  // is hung up by the kernel (SIGHUP, then SIGCONT) as soon as that group loses its last parent
  // outside it, as when the shell that started the runner in the background ends; in a group of
  // its own, whose parent is the test, it is not.
  ::setpgid(0, 0);
  tw::features::analytics::install_report_sink(std::make_shared<PrintingSink>());
  const char* m = std::getenv("TW_CHILD_MODE");
  const std::string mode = m ? m : "serve";

  StartOptions o;
  o.args.assign(argv, argv + argc);
  o.read_config = builtin_start_config;
  o.setup = window_only_setup;
  o.second_launch = [](shell::App& app, std::vector<std::string> args, std::string cwd) {
    say("second-launch " + nlohmann::json(args).dump() + " " + cwd);
    handle_second_launch(app, args, cwd);
    app.exit(kAppQuitCode);
  };
  o.run_event = [mode, entered](shell::App& app, shell::RunEvent& e) {
    quit_at_exit_request(app, e);
    if (e.kind == shell::RunEventKind::kReady) {
      const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                          std::chrono::steady_clock::now() - entered)
                          .count();
      std::fprintf(stderr, "main() to ready: %lld us\n", static_cast<long long>(us));
      say("ready " + checkpoints_json());
      if (mode == "exit-at-ready") exit_once_main_window_shows(app);
      if (mode == "refused-exit") app.request_exit(0);
    }
    if (e.kind == shell::RunEventKind::kExit) say("exit " + checkpoints_json());
  };

  if (mode == "config-fail") {
    o.read_config = []() -> tw::Result<StartConfig> {
      return tw::fail(
          tw::Error("expected `=` at line 3 column 7").context("config-read-invalid-app-config"));
    };
  } else if (mode == "start-throw") {
    o.read_config = []() -> tw::Result<StartConfig> { throw std::runtime_error("reader blew up"); };
  } else if (mode == "context-panic") {
    o.context_builder = [](const tw::assets::EmbeddedAssetTable&) -> shell::GeneratedContext {
      throw std::runtime_error("no context today");
    };
  } else if (mode == "setup-fail") {
    o.setup = [](shell::App&, std::shared_ptr<const StartConfig>) -> tw::Result<void> {
      return tw::fail(
          tw::Error("kv-store-invalid-table-name Bad").context("init-app-error-service-locator"));
    };
  } else if (mode == "setup-throw") {
    o.setup = [](shell::App&, std::shared_ptr<const StartConfig>) -> tw::Result<void> {
      throw std::runtime_error("setup blew up");
    };
  }
  process_main(std::move(o));
}
