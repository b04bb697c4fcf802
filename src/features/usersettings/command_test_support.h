// Test support: the settings commands called through the program's command table as the front
// end calls them, over a real store (SettingsFixture) with its `Storage` and `Service`
// registered on a running headless application.
//
//   class MyTest : public testing::SettingsCommandsFixture {};
//   auto r = call("feature_usersettings_get_analytics_enabled");   // Result<nlohmann::json>
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "commands/command.h"
#include "commands/command_table.h"
#include "features/usersettings/service.h"
#include "features/usersettings/test_support.h"
#include "lib/runtime/runtime.h"
#include "platform/shell/shell_testing.h"

namespace tw::features::usersettings::testing {

class SettingsCommandsFixture : public ::testing::Test {
 protected:
  SettingsCommandsFixture() {
    platform::shell::set_async_runtime(rt_);
    auto binding = std::make_shared<commands::AppBinding>();
    platform::shell::Builder b;
    b.invoke_handler(
        commands::make_command_dispatcher(commands::build_command_registry(), binding));
    app_ = *b.build(platform::shell::testing::test_context());
    binding->bind(app_);
    store_ = std::make_shared<storage::Storage>(f_.store);
    app_->manage(store_);
    app_->manage(
        std::make_shared<service::Service>(service::usersettings_service_new(app_, f_.store)));
    running_.emplace(app_);
    EXPECT_TRUE(app_->create_window({.label = "main"}));
  }
  ~SettingsCommandsFixture() override {
    running_.reset();
    app_.reset();
    platform::shell::reset_async_runtime_for_tests();
  }

  Result<nlohmann::json> call(const std::string& command,
                              nlohmann::json args = nlohmann::json::object()) {
    auto f = app_->invoke("main", command, std::move(args));
    EXPECT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    return f.get();
  }

  SettingsFixture f_;
  runtime::Runtime rt_{{.worker_threads = 2}};
  std::shared_ptr<platform::shell::App> app_;
  std::shared_ptr<storage::Storage> store_;
  std::optional<platform::shell::RunningApp> running_;
};

}  // namespace tw::features::usersettings::testing
