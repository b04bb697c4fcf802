// A second launch's cost as the user sees it: from the start of a second process of the built
// program to the main window focused in the running instance (closed before each round, so built
// again), beside the same second process started with the context-menu switch, whose request only
// travels to the instance's context-menu handler. The instance runs in this process: the headless
// shell with the single-instance plug-in, the program's page-load and window-event hooks and the
// real setup hook over a temporary data root. The rounds alternate, so that a loaded machine
// weighs on both alike.
//
// Counters: the medians of both, in milliseconds, and their difference, which holds the relaunch
// queue's 75 ms gathering wait and the building of the window.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "features/l10n/no_remote_task_steps.h"
#include "lib/hooks.h"
#include "lib/runtime/runtime.h"
#include "lib/start_config.h"
#include "platform/shell/path_resolver.h"
#include "platform/shell/plugins.h"
#include "platform/shell/shell_testing.h"
#include "platform/shell/test_support.h"
#include "support/child_process.h"
#include "support/test_paths.h"
#include "ui/windows/main_window.h"
#include "ui/windows/window_events.h"
#include "zodovud/config/config.h"
#include "zodovud/config_change/config_change.h"
#include "zodovud/init/app_setup.h"
#include "zodovud/init/setup_tasks.h"

namespace {

namespace shell = tw::platform::shell;
namespace menu = tw::features::fscontextmenu;
using Clock = std::chrono::steady_clock;

constexpr char kIdentifier[] = "com.tarnwhistle";
constexpr int kRounds = 20;

// The program's own tasks, but the context-menu requests stay here, where the benchmark sees
// them arrive.
struct KeptMenuRequests : tw::zodovud::init::DefaultSetupTasks {
  std::shared_ptr<std::optional<tw::Receiver<menu::FsContextMenuEvent>>> requests =
      std::make_shared<std::optional<tw::Receiver<menu::FsContextMenuEvent>>>();
  void fs_context_menu(shell::App&, tw::Receiver<menu::FsContextMenuEvent> events) override {
    requests->emplace(std::move(events));
  }
};

double median_ms(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void poll_until(const std::function<bool()>& done) {
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (Clock::now() > deadline) throw std::runtime_error("the instance did not answer in time");
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

void BM_SecondLaunch(benchmark::State& state) {
  shell::testing::TempXdg xdg;
  tw::runtime::Runtime rt({.worker_threads = 2});
  shell::reset_async_runtime_for_tests();
  shell::set_async_runtime(rt);
  auto config = *tw::zodovud::config::read_app_config();
  const std::string label = config.app_windows.main.label();

  auto roots = shell::PathResolverRoots::from_environment(kIdentifier);
  roots.resource_dir = tw::testing::source_root();
  shell::Builder b;
  b.options({.path_resolver = std::make_shared<shell::PathResolver>(std::move(roots))});
  b.plugin(std::make_unique<shell::SingleInstancePlugin>(
      &tw::zodovud::init::handle_second_launch,
      shell::SingleInstanceOptions{.directory = xdg.runtime()}));
  b.on_page_load([label](shell::App& app, shell::Window& w, const shell::PageLoadEvent& e) {
    tw::lib::handle_main_page_loaded(label, app, w, e);
  });
  b.on_window_event(&tw::ui::windows::handle_window_event);
  auto app = *b.build(shell::testing::test_context(kIdentifier));
  app->manage(std::shared_ptr<tw::features::l10n::L10nSteps>(
      std::make_shared<tw::features::l10n::NoRemoteTaskSteps>()));
  auto tasks = std::make_shared<KeptMenuRequests>();
  auto start = std::make_shared<const tw::lib::StartConfig>(tw::lib::StartConfig{
      .main_window_label = label,
      .deeplink_scheme = config.deeplinks.scheme,
      .app_config = std::make_shared<const tw::zodovud::config::TarnwhistleConfig>(config)});
  if (!tw::zodovud::init::app_setup_hook({.start_initialise = false, .tasks = tasks})(*app, start))
    throw std::runtime_error("the setup hook failed");
  {
    shell::RunningApp running(app, [](shell::App&, shell::RunEvent& e) {
      if (e.kind == shell::RunEventKind::kExitRequested) e.prevent_exit();
    });
    const std::vector<std::string> env = {
        "PATH=/usr/bin:/bin", "HOME=" + (xdg.root() / "home").string(),
        "XDG_DATA_HOME=" + (xdg.root() / "second-data").string(),
        "XDG_CONFIG_HOME=" + xdg.config().string(), "XDG_RUNTIME_DIR=" + xdg.runtime().string()};
    const std::string program = tw::testing::build_path("src/app/tarnwhistle").string();
    const auto second = [&](std::vector<std::string> args, const std::function<bool()>& arrived) {
      args.insert(args.begin(), program);
      const auto started = Clock::now();
      tw::testing::ChildProcess child(
          {.args = std::move(args), .env = env, .stdin_null = true, .cwd = xdg.root() / "home"});
      poll_until(arrived);
      const double ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
      child.rest();
      if (child.wait() != 0) throw std::runtime_error("the second process failed");
      return ms;
    };
    const auto main_focused = [&] {
      const auto main = app->get_window(label);
      return main && main->snapshot().visible && main->snapshot().focused;
    };
    auto& requests = **tasks->requests;
    const std::filesystem::path file = xdg.root() / "home" / "a.pdf";
    std::vector<double> relaunch, forwarding;
    for (auto _ : state) {
      for (int i = 0; i < kRounds; ++i) {
        // Closed with the taskbar button shown: the window goes, and the launch builds it again.
        running.on_main([&] {
          if (auto main = app->get_window(label)) (void)main->close();
        });
        poll_until([&] { return !app->get_window(label); });
        relaunch.push_back(second({}, main_focused));
        forwarding.push_back(second({"--tarnwhistle-fs-context-menu", "open-files", file.string()},
                                    [&] { return requests.try_receive().value.has_value(); }));
      }
    }
    const double r = median_ms(relaunch), f = median_ms(forwarding);
    state.counters["relaunch_to_focused_median_ms"] = r;
    state.counters["context_menu_forwarding_median_ms"] = f;
    state.counters["difference_ms"] = r - f;
    state.counters["difference_target_ms"] = 75 + 15;
    std::fprintf(stderr,
                 "relaunch to focused %.1f ms, context-menu forwarding %.1f ms (medians of %zu)\n",
                 r, f, relaunch.size());
  }
  tw::zodovud::config_change::config_change_mediator_close(
      *app->state<tw::zodovud::config_change::Mediator>());
  app.reset();
  shell::reset_async_runtime_for_tests();
}
BENCHMARK(BM_SecondLaunch)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
