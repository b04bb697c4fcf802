// Test support: an application built for the setup hook over a temporary XDG data root, with the
// test configuration and a run time of its own as the shell's. Every remote host of that
// configuration is one loopback content server, which serves nothing unless a test says so: the
// licence texts the start fetches come from it, and a start with the program's own steps asks
// nothing of any other host.
//
//   TEST_F(AppSetupTest, Something) { auto app = build(); ASSERT_TRUE(app_setup(*app, config_)); }
#pragma once

#include "platform/shell/plugins.h"

#include "zodovud/init/app_setup.h"
#include "zodovud/init/init_steps.h"

#include "features/l10n/no_remote_task_steps.h"
#include "lib/runtime/block_on.h"
#include "lib/startup_checkpoints.h"
#include "platform/shell/path_resolver.h"
#include "platform/shell/test_support.h"
#include "support/content_server.h"
#include "support/file_tree.h"
#include "support/test_paths.h"
#include "zodovud/config/config.h"
#include "zodovud/config/models.h"
#include "zodovud/config/test_support.h"
#include "zodovud/config_change/config_change.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tw::zodovud::init::testing {

namespace fs = std::filesystem;
namespace shell = platform::shell;
using zodovud::config::TarnwhistleConfig;

inline bool is_plaintext_sqlite(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::string head(16, '\0');
  in.read(head.data(), 16);
  return head == std::string("SQLite format 3\0", 16);
}

// Closes the application's configuration-change mediator when it goes: the listeners the hook and
// the presets' start-up leave waiting reach the mediator through their own stores, and go with
// the application only once it lets them go.
//
//   ASSERT_TRUE(app_setup(*app, config_, {.start_initialise = false}));
//   CloseMediator close_mediator{app};
struct CloseMediator {
  explicit CloseMediator(std::shared_ptr<shell::App> app) : app(std::move(app)) {}
  CloseMediator(const CloseMediator&) = delete;
  CloseMediator& operator=(const CloseMediator&) = delete;
  ~CloseMediator() {
    zodovud::config_change::config_change_mediator_close(
        *app->state<zodovud::config_change::Mediator>());
  }
  std::shared_ptr<shell::App> app;
};

class AppSetupTest : public ::testing::Test {
 protected:
  AppSetupTest() {
    shell::reset_async_runtime_for_tests();
    shell::set_async_runtime(rt_);
    lib::reset_startup_checkpoint_registry_for_tests();
    lib::create_startup_checkpoint_registry();
    auto config = zodovud::config::testing::loopback_config(licences_server_.url(""));
    EXPECT_TRUE(config) << config.error().full_text();
    config_ = *config;
  }

  // Without a resolver of its own, the application finds the shipped resources in the source
  // tree, as the built program finds them beside it. `args`: the program's own command line.
  std::shared_ptr<shell::App> build(std::shared_ptr<shell::PathResolver> resolver = nullptr,
                                    std::vector<std::string> args = {}) {
    if (!resolver) {
      auto roots = shell::PathResolverRoots::from_environment("com.tarnwhistle.setup-test");
      roots.resource_dir = tw::testing::source_root();
      resolver = std::make_shared<shell::PathResolver>(std::move(roots));
    }
    shell::Builder b;
    b.options({.args = std::move(args), .path_resolver = std::move(resolver)});
    b.plugin(std::make_unique<shell::GlobalShortcutPlugin>(shell::ShortcutHandler()));
    auto app = b.build(shell::testing::test_context("com.tarnwhistle.setup-test"));
    EXPECT_TRUE(app) << app.error().full_text();
    without_remote_translations(**app);
    return *app;
  }
  // The remote translations fetch from outside; they are tested on their own.
  static void without_remote_translations(shell::App& app) {
    app.manage(std::shared_ptr<features::l10n::L10nSteps>(
        std::make_shared<features::l10n::NoRemoteTaskSteps>()));
  }
  // The program's own steps, but no bootstrap run: it fetches from outside, and its stages are
  // tested on their own.
  struct NoBootstrapRun : InitSteps {
    boost::asio::awaitable<Result<void>> bootstrapper_initialise(shell::App&) override {
      co_return Result<void>();
    }
  };
  void initialise(const std::shared_ptr<shell::App>& app) {
    runtime::block_on(rt_.executor(), app_initialise(app, std::make_shared<NoBootstrapRun>()));
  }
  fs::path data_dir() const { return xdg_.data() / "com.tarnwhistle.setup-test"; }

  shell::testing::TempXdg xdg_;
  tw::testing::ContentServer licences_server_;
  // Let go only once `rt_` has joined its threads: a task the test left running (a link's
  // hand-over, a trigger) still reaches the shell's run time and the start's checkpoints.
  struct ReleasedAfterTheRuntime {
    ~ReleasedAfterTheRuntime() {
      lib::reset_startup_checkpoint_registry_for_tests();
      shell::reset_async_runtime_for_tests();
    }
  } released_after_the_runtime_;
  runtime::Runtime rt_{{.worker_threads = 2}};
  TarnwhistleConfig config_;
};

}  // namespace tw::zodovud::init::testing
