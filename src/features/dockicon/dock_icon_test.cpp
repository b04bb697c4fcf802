// The taskbar buttons and the progress bar on the main window's button, through the command
// table, over a real settings store under a temporary XDG_DATA_HOME.
#include <gtest/gtest.h>

#include <chrono>

#include "commands/command.h"
#include "commands/command_table.h"
#include "features/analytics/report.h"
#include "features/appiconprogress/handler.h"
#include "features/dockicon/taskbar.h"
#include "features/l10n/localiser.h"
#include "features/mf/media_file_records.h"
#include "features/usersettings/command_test_support.h"
#include "features/usersettings/dock_icon.h"
#include "lib/runtime/block_on.h"
#include "platform/shell/shell_testing.h"
#include "service/kv_store/kv_database.h"
#include "ui/appearance/window_appearance.h"
#include "zodovud/config/config.h"

namespace tw::features::dockicon {
namespace {

namespace shell = platform::shell;
using namespace std::chrono_literals;
using analytics::ScopedRecordingReports;
using Json = nlohmann::json;

constexpr const char* kLabels[] = {"main", "popover", "settings"};

class TaskbarTest : public usersettings::testing::SettingsCommandsFixture {
 protected:
  TaskbarTest() {
    app_->manage(std::make_shared<RuntimeState>());
    app_->manage(std::make_shared<l10n::Localiser>());
    for (const char* label : {"popover", "settings"})
      EXPECT_TRUE(app_->create_window({.label = label}));
    EXPECT_TRUE(window("main").set_taskbar_progress(40));
  }

  shell::Window window(const std::string& label) { return *app_->get_window(label); }
  Result<Json> invoke(const std::string& command, Json args = Json::object()) {
    return call(command, std::move(args));
  }
  Result<Json> set(Json show) {
    return invoke("feature_dockicon_set_show_dock_icon", {{"showDockIcon", show}});
  }
  // Whether each window of `kLabels` has its button.
  std::vector<bool> buttons() {
    std::vector<bool> shown;
    for (const char* label : kLabels)
      shown.push_back(!window(label).snapshot().skip_taskbar);
    return shown;
  }
  std::vector<shell::EmittedEvent> changes() {
    std::vector<shell::EmittedEvent> found;
    for (auto& e : app_->emitted())
      if (e.event == usersettings::kDockIconChangedEvent) found.push_back(e);
    return found;
  }
  std::optional<std::string> stored() { return f_.text(usersettings::kHideDockKey); }

  ScopedRecordingReports reports_;
};

TEST_F(TaskbarTest, TheStoredRowReadsAsAVisibility) {
  const std::pair<std::optional<std::string>, bool> rows[] = {
      {std::nullopt, true}, {"true", false}, {"false", true},
      {"null", true},       {"1", true},     {R"("yes")", true}};
  for (const auto& [row, shown] : rows) {
    SCOPED_TRACE(row.value_or("none"));
    f_.set(usersettings::kHideDockKey, row);
    auto answer = invoke("feature_dockicon_get_show_dock_icon");
    ASSERT_TRUE(answer) << answer.error().full_text();
    EXPECT_EQ(*answer, shown);
  }
}

TEST_F(TaskbarTest, HidingAndShowingTheButtonsChangesEveryWindowStoresAndAnnounces) {
  auto hidden = set(false);
  ASSERT_TRUE(hidden) << hidden.error().full_text();
  EXPECT_EQ(*hidden, false);
  EXPECT_EQ(buttons(), (std::vector<bool>{false, false, false}));
  EXPECT_EQ(window("main").snapshot().taskbar_progress, std::nullopt);
  EXPECT_TRUE(taskbar_button_hidden(*app_));
  EXPECT_EQ(stored(), "true");
  ASSERT_EQ(changes().size(), 1u);
  EXPECT_EQ(changes()[0].target, std::nullopt);
  EXPECT_EQ(changes()[0].payload, (Json{{"enabled", false}}));
  // A window made now is made without a button.
  const auto config = *zodovud::config::read_app_config();
  std::optional<Result<shell::Window>> later;
  running_->on_main([&] {
    later = ui::appearance::window_apply_appearance(*app_, config.app_windows.debug_traces,
                                                    std::nullopt);
  });
  ASSERT_TRUE(later && *later);
  EXPECT_TRUE((*later)->snapshot().skip_taskbar);

  // The same again: nothing written, announced or changed.
  f_.refuse_writes_of(usersettings::kHideDockKey);
  ASSERT_TRUE(window("settings").set_skip_taskbar(false));
  EXPECT_EQ(*set(false), false);
  EXPECT_EQ(changes().size(), 1u);
  EXPECT_FALSE(window("settings").snapshot().skip_taskbar);
  ASSERT_TRUE(window("settings").set_skip_taskbar(true));

  f_.sql("DROP TRIGGER \"refuse_INSERT_hide_dock\"");
  f_.sql("DROP TRIGGER \"refuse_UPDATE_hide_dock\"");
  EXPECT_EQ(*set(true), true);
  EXPECT_EQ(buttons(), (std::vector<bool>{true, true, true}));
  EXPECT_EQ(window("main").snapshot().taskbar_progress, std::nullopt);
  EXPECT_EQ(stored(), "false");
  ASSERT_EQ(changes().size(), 2u);
  EXPECT_EQ(changes()[1].payload, (Json{{"enabled", true}}));
  EXPECT_TRUE(reports_.keys().empty());
}

TEST_F(TaskbarTest, AMissingOrNonBooleanArgumentIsRefusedByTheDispatcher) {
  for (Json args : {Json::object(), Json{{"showDockIcon", "no"}}, Json{{"showDockIcon", 0}}}) {
    SCOPED_TRACE(args.dump());
    auto answer = invoke("feature_dockicon_set_show_dock_icon", args);
    ASSERT_FALSE(answer);
    EXPECT_NE(answer.error().message().find("invalid args `showDockIcon` for command "
                                            "`feature_dockicon_set_show_dock_icon`"),
              std::string::npos)
        << answer.error().message();
  }
  EXPECT_EQ(buttons(), (std::vector<bool>{true, true, true}));
  EXPECT_FALSE(taskbar_button_hidden(*app_));
  EXPECT_EQ(stored(), std::nullopt);
  EXPECT_TRUE(changes().empty());
}

TEST_F(TaskbarTest, FailuresOfTheWindowsTheStoreAndTheEmit) {
  {  // The second window's button refuses: the third is left, nothing stored or announced.
    shell::ScopedWindowOperationFailure refused(*app_, shell::WindowOperation::kSetSkipTaskbar,
                                                "popover", "button refused");
    auto answer = set(false);
    ASSERT_FALSE(answer);
    EXPECT_NE(answer.error().full_text().find("windows-taskbar-visibility-apply label=popover"),
              std::string::npos);
    EXPECT_EQ(reports_.keys(),
              std::vector<std::string>{usersettings::kDockIconVisibilitySetErrorKey});
    EXPECT_EQ(buttons(), (std::vector<bool>{false, true, true}));
    EXPECT_TRUE(taskbar_button_hidden(*app_));
    EXPECT_EQ(stored(), std::nullopt);
    EXPECT_TRUE(changes().empty());
  }
  reports_.sink().clear();
  ASSERT_TRUE(taskbar_apply_visibility(*app_, true));
  {  // A bar that cannot be cleared is reported; every window still loses its button.
    ASSERT_TRUE(window("popover").set_taskbar_progress(10));
    shell::ScopedWindowOperationFailure refused(*app_, shell::WindowOperation::kSetTaskbarProgress,
                                                "popover", "bar refused");
    ASSERT_TRUE(taskbar_apply_visibility(*app_, false));
    ASSERT_EQ(reports_.keys(), std::vector<std::string>{kProgressClearErrorKey});
    EXPECT_EQ(
        reports_.reports()[0].causes,
        (std::vector<std::string>{"windows-taskbar-progress-clear label=popover", "bar refused"}));
    EXPECT_EQ(buttons(), (std::vector<bool>{false, false, false}));
    EXPECT_EQ(window("popover").snapshot().taskbar_progress, 10);
    EXPECT_EQ(window("main").snapshot().taskbar_progress, std::nullopt);
  }
  reports_.sink().clear();
  ASSERT_TRUE(taskbar_apply_visibility(*app_, true));
  {  // The store refuses: the windows changed, no event, no report.
    f_.refuse_writes_of(usersettings::kHideDockKey);
    auto answer = set(false);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message().rfind("kv-store-set", 0), 0u) << answer.error().message();
    EXPECT_EQ(buttons(), (std::vector<bool>{false, false, false}));
    EXPECT_TRUE(changes().empty());
    EXPECT_TRUE(reports_.keys().empty());
    f_.sql("DROP TRIGGER \"refuse_INSERT_hide_dock\"");
    f_.sql("DROP TRIGGER \"refuse_UPDATE_hide_dock\"");
  }
  {  // The emit refuses: the row and the windows are new.
    shell::ScopedEmitFailure refused(*app_, "emit refused");
    auto answer = set(false);
    ASSERT_FALSE(answer);
    EXPECT_NE(answer.error().full_text().find("dock-icon-visibility-emit-changed"),
              std::string::npos);
    EXPECT_EQ(stored(), "true");
    EXPECT_EQ(buttons(), (std::vector<bool>{false, false, false}));
  }
}

class ProgressTest : public TaskbarTest {
 protected:
  ProgressTest() {
    runtime::block_on(rt_.executor(), appiconprogress::taskbar_progress_listen(app_, "main"));
  }
  void status(const Json& payload) { ASSERT_TRUE(app_->emit(mf::kCombinedAllEvent, payload)); }
  // The handler's payload: the status's JSON text as a JSON string.
  static Json payload(const mf::MediaFilesProcessingStatus& status) {
    return Json(wire::write_json(status));
  }
  static Json processing(float percentage) {
    return payload(mf::processing_status::Processing{.percentage = percentage});
  }
  std::optional<std::uint8_t> bar(const std::string& label = "main") {
    return window(label).snapshot().taskbar_progress;
  }
};

TEST_F(ProgressTest, EachStatusSetsTheMainWindowsBar) {
  struct Row {
    const char* name;
    Json payload;
    std::optional<std::uint8_t> before;
    std::optional<std::uint8_t> after;
  };
  const Row rows[] = {
      {"57.9", processing(57.9F), std::nullopt, 57},
      {"120", processing(120), std::nullopt, 100},
      {"-3", processing(-3), 50, 0},
      {"300", processing(300), std::nullopt, 100},
      {"idle", payload(mf::processing_status::Idle{}), 50, std::nullopt},
      {"completed", payload(mf::processing_status::Completed{}), 50, std::nullopt},
      {"empty", Json(""), 50, 50},
      {"empty object", Json("{}"), 50, 50},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(window("main").set_taskbar_progress(row.before));
    status(row.payload);
    EXPECT_EQ(bar(), row.after);
    EXPECT_EQ(bar("settings"), std::nullopt);
  }
  EXPECT_TRUE(reports_.keys().empty());
}

TEST_F(ProgressTest, PayloadsThatDoNotReadAreReportedAndChangeNothing) {
  ASSERT_TRUE(window("main").set_taskbar_progress(50));
  status(Json{{"type", "processing"}});
  status(Json(R"({"type":"busy"})"));
  EXPECT_EQ(bar(), 50);
  const auto reports = reports_.reports();
  ASSERT_EQ(reports_.keys(), (std::vector<std::string>{appiconprogress::kParseErrorKey,
                                                       appiconprogress::kParseErrorKey}));
  EXPECT_EQ(reports[0].causes, std::vector<std::string>{"payload-is-not-string"});
  EXPECT_EQ(reports[1].causes.front(), "json-parse-failed");
}

TEST_F(ProgressTest, HiddenButtonsNoMainWindowAndAFailingBar) {
  ASSERT_TRUE(taskbar_apply_visibility(*app_, false));
  status(processing(30));
  EXPECT_EQ(bar(), std::nullopt);
  ASSERT_TRUE(taskbar_apply_visibility(*app_, true));
  EXPECT_EQ(bar(), std::nullopt);
  status(processing(30));
  EXPECT_EQ(bar(), 30);
  {
    shell::ScopedWindowOperationFailure refused(*app_, shell::WindowOperation::kSetTaskbarProgress,
                                                "main", "bar refused");
    status(processing(60));
  }
  EXPECT_EQ(bar(), 30);
  ASSERT_EQ(reports_.keys(), std::vector<std::string>{appiconprogress::kUpdateErrorKey});
  EXPECT_EQ(reports_.reports()[0].causes,
            (std::vector<std::string>{"app-icon-progress-set-progress-error",
                                      "windows-taskbar-progress-set", "bar refused"}));
  reports_.sink().clear();
  ASSERT_TRUE(window("main").destroy());
  running_->drain();
  status(processing(70));
  EXPECT_TRUE(reports_.keys().empty());
  EXPECT_EQ(app_->listener_count(mf::kCombinedAllEvent), 1u);
}

}  // namespace
}  // namespace tw::features::dockicon
