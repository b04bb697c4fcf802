// Test program: the real process entry with the real setup hook and initialisation, the built-in
// configuration and the composition root's storage close at quit. It prints "initialised" once
// initialisation has opened both databases, and "reported: {key}" for any failure reported. The
// exit protocol and the signals' handlers are the program's own. With "--terminate-veto-fails" the
// terminate-veto construction fails, so the program runs without one.
// The bootstrap run and the licence texts' refresh are left out: they fetch from outside, which a
// test has no business doing.
#include "features/analytics/report.h"
#include "features/l10n/no_remote_task_steps.h"
#include "features/terminateveto/exit_protocol.h"
#include "lib/app_start.h"
#include "lib/start_config.h"
#include "zodovud/config/config.h"
#include "zodovud/init/app_setup.h"
#include "zodovud/init/init_steps.h"
#include "zodovud/init/setup_tasks.h"

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

namespace {

namespace shell = tw::platform::shell;

class PrintingSink final : public tw::features::analytics::ReportSink {
 public:
  void submit(tw::features::analytics::NonFatalReport r) override {
    std::printf("reported: %s\n", r.key.c_str());
    std::fflush(stdout);
  }
};

tw::Result<tw::lib::StartConfig> storage_start_config() {
  tw::lib::StartConfig config;
  config.main_window_label = "main";
  config.deeplink_scheme = "tarnwhistle";
  config.windows = {{"main", "index.html", 1000, 700, 680, 500}};
  auto app_config = tw::zodovud::config::read_app_config();
  if (!app_config) return tw::fail(std::move(app_config).error());
  config.app_config =
      std::make_shared<const tw::zodovud::config::TarnwhistleConfig>(std::move(*app_config));
  return config;
}

struct FailingVetoTasks final : tw::zodovud::init::DefaultSetupTasks {
  tw::Result<tw::features::terminateveto::Handler> terminate_veto_handler(
      std::weak_ptr<shell::App>, tw::Sender<tw::features::terminateveto::ExitRequest>) override {
    return tw::fail("terminate-veto-child-failure");
  }
};

struct NoBootstrapRun final : tw::zodovud::init::InitSteps {
  boost::asio::awaitable<tw::Result<void>> bootstrapper_initialise(shell::App&) override {
    co_return tw::Result<void>();
  }
  void about_licences_refresh(shell::App&, const tw::zodovud::config::TarnwhistleConfig&) override {
  }
};

bool veto_fails = false;

boost::asio::awaitable<void> initialise_then_say(std::shared_ptr<shell::App> app) {
  co_await tw::zodovud::init::app_initialise(app, std::make_shared<NoBootstrapRun>());
  std::printf("initialised\n");
  std::fflush(stdout);
}

tw::Result<void> storage_setup(shell::App& app,
                               std::shared_ptr<const tw::lib::StartConfig> config) {
  tw::zodovud::init::SetupPlatform platform{.start_initialise = false};
  if (veto_fails) platform.tasks = std::make_shared<FailingVetoTasks>();
  // The remote translations would fetch from outside.
  app.manage(std::shared_ptr<tw::features::l10n::L10nSteps>(
      std::make_shared<tw::features::l10n::NoRemoteTaskSteps>()));
  auto hook = tw::zodovud::init::app_setup_hook(std::move(platform));
  if (auto r = hook(app, std::move(config)); !r) return r;
  app.spawn(initialise_then_say(app.shared_from_this()));
  return {};
}

}  // namespace

// Before the shared libraries initialise themselves: see block_termination_signals.
[[gnu::section(".preinit_array"), gnu::used]] static auto* const block_signals =
    &tw::lib::block_termination_signals_at_load;

int main(int argc, char** argv) {
  tw::features::analytics::install_report_sink(std::make_shared<PrintingSink>());
  for (int i = 1; i < argc; ++i)
    veto_fails = veto_fails || std::string_view(argv[i]) == "--terminate-veto-fails";
  tw::lib::StartOptions o;
  o.args.assign(argv, argv + argc);
  o.read_config = storage_start_config;
  o.setup = storage_setup;
  o.close_storage = tw::zodovud::init::close_storage_at_quit;
  o.run_event = &tw::features::terminateveto::handle_exit_requested;
  o.terminate_signal = &tw::features::terminateveto::terminate_veto_on_terminate_signal;
  tw::lib::process_main(std::move(o));
}
