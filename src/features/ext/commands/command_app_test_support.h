// A headless shell application whose window "main" calls the program's command table, for tests
// that drive the extension commands as the front end does. The run time becomes the shell's
// async run time for the application's lifetime.
//
//   CommandTableApp c(runtime);
//   c.app->manage(std::shared_ptr<engine::EngineAccess>(access));
//   auto answer = c.call("feature_ext_healthcheck_all_extensions_executables");
#pragma once

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/command.h"
#include "commands/command_table.h"
#include "lib/runtime/runtime.h"
#include "platform/shell/shell_testing.h"
#include "platform/shell/test_support.h"

namespace tw::features::ext::commands::testing {

class CommandTableApp {
 public:
  explicit CommandTableApp(runtime::Runtime& rt) {
    platform::shell::set_async_runtime(rt);
    auto binding = std::make_shared<tw::commands::AppBinding>();
    platform::shell::Builder b;
    b.invoke_handler(
        tw::commands::make_command_dispatcher(tw::commands::build_command_registry(), binding));
    app = *b.build(platform::shell::testing::test_context());
    binding->bind(app);
    running_.emplace(app);
    EXPECT_TRUE(app->create_window({.label = "main"}));
  }
  ~CommandTableApp() {
    running_.reset();
    app.reset();
    platform::shell::reset_async_runtime_for_tests();
  }
  CommandTableApp(const CommandTableApp&) = delete;
  CommandTableApp& operator=(const CommandTableApp&) = delete;

  std::future<Result<nlohmann::json>> start(const std::string& command,
                                            nlohmann::json args = nlohmann::json::object()) {
    return app->invoke("main", command, std::move(args));
  }
  Result<nlohmann::json> call(const std::string& command,
                              nlohmann::json args = nlohmann::json::object()) {
    auto answer = start(command, std::move(args));
    EXPECT_EQ(answer.wait_for(std::chrono::seconds(60)), std::future_status::ready) << command;
    return answer.get();
  }

  std::shared_ptr<platform::shell::App> app;

 private:
  std::optional<platform::shell::RunningApp> running_;
};

}  // namespace tw::features::ext::commands::testing
