#include "lib/standins.h"

#include "lib/startup_checkpoints.h"

#include <spdlog/spdlog.h>

namespace tw::lib {
namespace shell = platform::shell;

Result<StartConfig> builtin_start_config() {
  StartConfig c;
  c.main_window_label = "main";
  c.deeplink_scheme = "tarnwhistle";
  c.windows = {{"main", "index.html", 1000, 700, 680, 500}};
  return c;
}

namespace {

// The initialisation task's window step: it runs on the run time and posts the window work to the
// main thread. (Parameters, not lambda captures: they must live as long as the coroutine frame.)
boost::asio::awaitable<void> standin_initialise(shell::App& app,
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

}  // namespace

Result<void> standin_app_setup(shell::App& app, std::shared_ptr<const StartConfig> config) {
  record_startup_checkpoint("app-setup-before-service-locator");
  app.manage(std::make_shared<const StartConfig>(*config));
  record_startup_checkpoint("app-setup-after-service-locator");
  app.spawn(standin_initialise(app, config));
  return {};
}

}  // namespace tw::lib
