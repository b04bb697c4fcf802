// Test support for the main window and the window events: a running headless shell with the
// built-in configuration, the English window titles, the taskbar flag, the main-window status, a
// user-settings store in a temporary data folder, the recording window-event seams as its
// window-event handler, and analytics events and reports recorded. A close of the last window
// does not end its loop.
//
//   class MyTest : public WindowsTest {};
//   on_main([&] { shown = show_main_window(*app_, true); });
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "features/analytics/main_window_status.h"
#include "features/analytics/media_events.h"
#include "features/dockicon/runtime_state.h"
#include "features/usersettings/test_support.h"
#include "lib/runtime/block_on.h"
#include "lib/runtime/runtime.h"
#include "service/kv_store/kv_database.h"
#include "support/wait_until.h"
#include "ui/appearance/appearance_test_support.h"
#include "ui/windows/window_events_testing.h"

namespace tw::ui::windows::testing {

namespace shell = platform::shell;
namespace analytics = features::analytics;

class WindowsTest : public ::testing::Test {
 protected:
  // `invoke`: what answers the front ends' calls (none by default); `page_load`: what hears every
  // window's page loads (nothing by default).
  explicit WindowsTest(shell::InvokeHandler invoke = nullptr,
                       shell::PageLoadHook page_load = nullptr) {
    shell::reset_async_runtime_for_tests();
    shell::set_async_runtime(rt_);
    auto config = zodovud::config::read_app_config();
    EXPECT_TRUE(config) << config.error().full_text();
    config_ = *config;
    shell::Builder builder;
    builder.on_window_event(seams_.hook());
    if (invoke) builder.invoke_handler(std::move(invoke));
    if (page_load) builder.on_page_load(std::move(page_load));
    auto app = builder.build(shell::testing::test_context());
    EXPECT_TRUE(app) << app.error().full_text();
    app_ = *app;
    app_->manage(std::make_shared<const zodovud::config::TarnwhistleConfig>(config_));
    app_->manage(localiser_);
    features::l10n::l10n_set_bundle_slot(localiser_->runtime()->fallback_bundle,
                                         appearance::testing::shipped_english_bundle());
    app_->manage(taskbar_);
    app_->manage(status_);
    app_->manage(std::make_shared<features::usersettings::storage::Storage>(settings_.store));
    running_.emplace(app_, [](shell::App&, shell::RunEvent& e) {
      if (e.kind == shell::RunEventKind::kExitRequested) e.prevent_exit();
    });
  }
  ~WindowsTest() override {
    running_.reset();
    app_.reset();
    // The settings database's statements complete on the run time: its pool is closed and
    // drained while the run time still stands.
    runtime::block_on(rt_.executor(), service::kv_store::kv_store_close(settings_.db));
    shell::reset_async_runtime_for_tests();
  }

  void on_main(std::function<void()> f) { running_->on_main(std::move(f)); }
  void drain() { running_->drain(); }
  std::optional<shell::WindowSnapshot> window(const std::string& label) {
    auto w = app_->get_window(label);
    if (!w) return std::nullopt;
    return w->snapshot();
  }
  std::vector<std::string> report_keys() { return reports_.keys(); }
  // The causes of the first report under `key`, or none.
  std::vector<std::string> causes(const std::string& key) {
    for (const auto& r : reports_.reports())
      if (r.key == key) return r.causes;
    return {};
  }
  std::vector<analytics::WindowEvent> window_events() {
    std::vector<analytics::WindowEvent> found;
    for (const auto& e : events_.events())
      if (const auto* w = std::get_if<analytics::WindowEvent>(&e)) found.push_back(*w);
    return found;
  }

  features::usersettings::testing::SettingsFixture settings_;  // with its temporary XDG folders
  runtime::Runtime rt_{{.worker_threads = 2}};
  analytics::ScopedRecordingReports reports_;
  analytics::ScopedRecordingEvents events_;
  RecordingWindowEventSeams seams_;
  zodovud::config::TarnwhistleConfig config_;
  std::shared_ptr<features::l10n::Localiser> localiser_ =
      std::make_shared<features::l10n::Localiser>();
  std::shared_ptr<features::dockicon::RuntimeState> taskbar_ =
      std::make_shared<features::dockicon::RuntimeState>();
  std::shared_ptr<analytics::MainWindowStatus> status_ =
      std::make_shared<analytics::MainWindowStatus>();
  std::shared_ptr<shell::App> app_;
  std::optional<shell::RunningApp> running_;
};

}  // namespace tw::ui::windows::testing
