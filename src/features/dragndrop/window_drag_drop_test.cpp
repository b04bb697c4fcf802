// Drops on the program's windows as the pages hear them, the global drag state, and the command,
// over the headless shell with the program's window-event handler and configuration.
#include "features/dragndrop/window_drag_drop.h"

#include <gtest/gtest.h>

#include <chrono>

#include "commands/command.h"
#include "commands/command_table.h"
#include "features/analytics/report.h"
#include "features/dragndrop/global_state.h"
#include "lib/runtime/runtime.h"
#include "platform/dragdrop/desktop.h"
#include "platform/shell/shell_testing.h"
#include "platform/shell/test_support.h"
#include "ui/windows/window_events.h"
#include "zodovud/config/config.h"

namespace tw::features::dragndrop {
namespace {

namespace shell = platform::shell;
using Json = nlohmann::json;

class WindowDragDropTest : public ::testing::Test {
 protected:
  WindowDragDropTest() {
    shell::reset_async_runtime_for_tests();
    shell::set_async_runtime(rt_);
    config_ = *zodovud::config::read_app_config();
    auto binding = std::make_shared<commands::AppBinding>();
    shell::Builder b;
    b.on_window_event(&ui::windows::handle_window_event);
    b.invoke_handler(
        commands::make_command_dispatcher(commands::build_command_registry(), binding));
    app_ = *b.build(shell::testing::test_context());
    binding->bind(app_);
    app_->manage(std::make_shared<const zodovud::config::TarnwhistleConfig>(config_));
    app_->manage(desktop_);
    running_.emplace(app_, [](shell::App&, shell::RunEvent& e) {
      if (e.kind == shell::RunEventKind::kExitRequested) e.prevent_exit();
    });
    const auto& w = config_.app_windows;
    for (const auto* c : {&w.main, &w.popover, &w.settings, &w.debug_traces, &w.media_preview})
      EXPECT_TRUE(app_->create_window({.label = c->label()}));
    running_->drain();
    app_->clear_emitted();
  }
  ~WindowDragDropTest() override {
    running_.reset();
    app_.reset();
    shell::reset_async_runtime_for_tests();
  }

  void drop(const std::string& label, shell::DragDropKind kind, std::vector<std::string> paths) {
    ASSERT_TRUE(app_->get_window(label)->simulate_drag_drop(kind, std::move(paths), {30, 45.5}));
    running_->drain();
  }

  std::vector<shell::EmittedEvent> emitted(std::string_view name) {
    std::vector<shell::EmittedEvent> out;
    for (auto& e : app_->emitted())
      if (e.event == name) out.push_back(e);
    return out;
  }

  analytics::ScopedRecordingReports reports_;
  runtime::Runtime rt_{{.worker_threads = 2}};
  zodovud::config::TarnwhistleConfig config_;
  std::shared_ptr<platform::dragdrop::Desktop> desktop_ =
      std::make_shared<platform::dragdrop::Desktop>(
          std::make_shared<platform::msgloop::MessageSystem>(nullptr));
  std::shared_ptr<shell::App> app_;
  std::optional<shell::RunningApp> running_;
};

TEST_F(WindowDragDropTest, DropsOnTheMainWindowAndThePopoverReachThePagesWithTheAltState) {
  const auto& w = config_.app_windows;
  struct Case {
    std::string label;
    bool alt;
  };
  for (const auto& c :
       {Case{w.main.label(), true}, Case{w.main.label(), false}, Case{w.popover.label(), true}}) {
    SCOPED_TRACE(c.label + (c.alt ? " with alt" : ""));
    app_->clear_emitted();
    desktop_->set_alt_pressed(c.alt);
    drop(c.label, shell::DragDropKind::kDrop, {"/in/a.mp4", "/in/b c.png"});
    const auto drops = emitted(kWindowDragDropEvent);
    ASSERT_EQ(drops.size(), 1u);
    EXPECT_EQ(drops[0].target, std::nullopt);
    EXPECT_EQ(drops[0].payload, (Json{{"paths", {"/in/a.mp4", "/in/b c.png"}},
                                      {"position", {{"x", 30}, {"y", 45.5}}},
                                      {"alt_is_pressed", c.alt}}));
  }
  // The pages read the members in this order.
  EXPECT_EQ(wire::write_json(WindowsWindowDragDropPayload{
                .paths = {"/a"}, .position = {.x = 1, .y = 2}, .alt_is_pressed = true}),
            R"({"paths":["/a"],"position":{"x":1.0,"y":2.0},"alt_is_pressed":true})");
  EXPECT_TRUE(reports_.keys().empty());
}

TEST_F(WindowDragDropTest, NothingButADropOnTheMainWindowOrThePopoverIsSent) {
  const auto& w = config_.app_windows;
  for (const auto kind :
       {shell::DragDropKind::kEnter, shell::DragDropKind::kOver, shell::DragDropKind::kLeave})
    drop(w.main.label(), kind, {"/in/a.mp4"});
  for (const auto* c : {&w.settings, &w.debug_traces, &w.media_preview})
    drop(c->label(), shell::DragDropKind::kDrop, {"/in/a.mp4"});
  EXPECT_TRUE(emitted(kWindowDragDropEvent).empty());
  EXPECT_TRUE(reports_.keys().empty());
}

TEST_F(WindowDragDropTest, AFailedEmissionIsReportedOnceAndAPathThatIsNotUtf8SendsNothing) {
  const auto main = config_.app_windows.main.label();
  {
    shell::ScopedEmitFailure failing(*app_, "emit refused", kWindowDragDropEvent);
    drop(main, shell::DragDropKind::kDrop, {"/in/a.mp4"});
  }
  drop(main, shell::DragDropKind::kDrop, {"/in/a.mp4", "/in/b\xFF.mp4"});
  EXPECT_TRUE(emitted(kWindowDragDropEvent).empty());
  const auto reports = reports_.reports();
  ASSERT_EQ(reports.size(), 2u);
  for (const auto& r : reports)
    EXPECT_EQ(r.key, kWindowDragDropEmitErrorKey);
  EXPECT_EQ(reports[0].causes,
            std::vector<std::string>{"windows-window-drag-drop-emit-error emit refused"});
  EXPECT_EQ(reports[1].causes,
            std::vector<std::string>{
                "windows-window-drag-drop-emit-error path contains invalid UTF-8 characters"});
}

TEST_F(WindowDragDropTest, TheGlobalStateIsSentEveryTimeAndARefusalGoesBackToTheCaller) {
  ASSERT_TRUE(set_global_dragndrop_state(*app_, GlobalDragndropState::ACTIVE));
  ASSERT_TRUE(set_global_dragndrop_state(*app_, GlobalDragndropState::ACTIVE));
  ASSERT_TRUE(set_global_dragndrop_state(*app_, GlobalDragndropState::INACTIVE));
  std::vector<Json> payloads;
  for (const auto& e : emitted(kGlobalDragndropStateEvent))
    payloads.push_back(e.payload);
  EXPECT_EQ(payloads, (std::vector<Json>{
                          {{"type", "ACTIVE"}}, {{"type", "ACTIVE"}}, {{"type", "INACTIVE"}}}));
  shell::ScopedEmitFailure failing(*app_, "emit refused", kGlobalDragndropStateEvent);
  const auto refused = set_global_dragndrop_state(*app_, GlobalDragndropState::INACTIVE);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "emit refused");
  EXPECT_TRUE(reports_.keys().empty());
}

TEST_F(WindowDragDropTest, TheChangeCountCommandAnswersNullAndChangesNothing) {
  for (int i = 0; i < 3; ++i) {
    auto f = app_->invoke(config_.app_windows.main.label(),
                          "feature_dragndrop_sync_current_change_count", Json::object());
    ASSERT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    const auto answer = f.get();
    ASSERT_TRUE(answer) << answer.error().full_text();
    EXPECT_EQ(*answer, Json());
  }
  EXPECT_TRUE(app_->emitted().empty());
  EXPECT_TRUE(reports_.keys().empty());
}

}  // namespace
}  // namespace tw::features::dragndrop
