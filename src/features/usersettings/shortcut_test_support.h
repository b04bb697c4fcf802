// Test support for the global shortcuts and the always-on-top choice: a running headless shell
// with the built-in configuration, the global-shortcut plug-in (with the handler a test gives),
// the program's command table, a real settings store, the three shortcut states, the settings
// service (registered unless a test leaves it out), a hidden main window and a window the
// commands come from; reports recorded.
//
//   class MyTest : public ShortcutFixture {};
//   auto r = call("feature_usersettings_set_show_popover_shortcut", {{"shortcut", "Ctrl+K"}});
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "commands/command.h"
#include "commands/command_table.h"
#include "features/analytics/report.h"
#include "features/usersettings/service.h"
#include "features/usersettings/shortcut_states.h"
#include "features/usersettings/test_support.h"
#include "lib/runtime/block_on.h"
#include "lib/runtime/runtime.h"
#include "platform/shell/plugins.h"
#include "platform/shell/shell_testing.h"
#include "zodovud/config/config.h"

namespace tw::features::usersettings::testing {

class ShortcutFixture : public ::testing::Test {
 protected:
  explicit ShortcutFixture(platform::shell::ShortcutHandler handler = {},
                           bool with_service = true) {
    namespace shell = platform::shell;
    shell::reset_async_runtime_for_tests();
    shell::set_async_runtime(rt_);
    auto config = zodovud::config::read_app_config();
    EXPECT_TRUE(config) << config.error().full_text();
    main_label_ = config->app_windows.main.label();
    auto binding = std::make_shared<commands::AppBinding>();
    shell::Builder b;
    b.invoke_handler(
        commands::make_command_dispatcher(commands::build_command_registry(), binding));
    b.plugin(std::make_unique<shell::GlobalShortcutPlugin>(std::move(handler)));
    app_ = *b.build(shell::testing::test_context());
    binding->bind(app_);
    app_->manage(std::make_shared<const zodovud::config::TarnwhistleConfig>(*config));
    app_->manage(std::make_shared<storage::Storage>(f_.store));
    app_->manage(std::make_shared<show_main_window_shortcut::RuntimeState>());
    app_->manage(std::make_shared<show_popover_shortcut::RuntimeState>());
    app_->manage(std::make_shared<toggle_main_window_always_on_top_shortcut::RuntimeState>());
    service_ = std::make_shared<service::Service>(
        service::usersettings_service_new(app_, nullptr, [](auto) {}));
    if (with_service) app_->manage(service_);
    running_.emplace(app_, [](shell::App&, shell::RunEvent& e) {
      if (e.kind == shell::RunEventKind::kExitRequested) e.prevent_exit();
    });
    EXPECT_TRUE(app_->create_window({.label = main_label_, .visible = false, .focused = false}));
    EXPECT_TRUE(app_->create_window({.label = "caller", .visible = false, .focused = false}));
    plugin_ = app_->plugin<shell::GlobalShortcutPlugin>();
  }
  ~ShortcutFixture() override {
    running_.reset();
    service_.reset();
    app_.reset();
    runtime::block_on(rt_.executor(), tw::service::kv_store::kv_store_close(f_.db));
    platform::shell::reset_async_runtime_for_tests();
  }

  Result<nlohmann::json> call(const std::string& command,
                              nlohmann::json args = nlohmann::json::object()) {
    auto f = app_->invoke("caller", command, std::move(args));
    EXPECT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    return f.get();
  }
  platform::shell::WindowSnapshot main_window() {
    return app_->get_window(main_label_)->snapshot();
  }
  std::uint32_t id(const std::string& text) { return platform::shell::parse_shortcut(text)->id; }
  void press(const std::string& text) {
    plugin_->trigger(id(text), platform::shell::ShortcutState::kPressed);
    running_->drain();
  }
  void release(const std::string& text) {
    plugin_->trigger(id(text), platform::shell::ShortcutState::kReleased);
    running_->drain();
  }

  analytics::ScopedRecordingReports reports_;
  SettingsFixture f_;
  runtime::Runtime rt_{{.worker_threads = 2}};
  std::string main_label_;
  std::shared_ptr<platform::shell::App> app_;
  std::shared_ptr<service::Service> service_;
  platform::shell::GlobalShortcutPlugin* plugin_ = nullptr;
  std::optional<platform::shell::RunningApp> running_;
};

}  // namespace tw::features::usersettings::testing
