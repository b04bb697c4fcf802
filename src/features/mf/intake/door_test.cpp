// The one rule every door shares after a hand-over: the pop-over shows once a batch had a path
// taken, and only for a source whose own setting is on.
#include "features/mf/intake/door.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "features/mf/recording_hand_over.h"
#include "features/popover/recording_manager.h"
#include "features/usersettings/test_support.h"
#include "platform/shell/shell_testing.h"

namespace tw::features::mf {
namespace {

struct PopoverRow {
  std::string name;
  MediaFileSource source;
  // The source's setting, turned on for the row; none: the source has no setting.
  std::optional<std::string> setting;
  bool setting_on = true;
  std::optional<FileAddStatus> answer;  // none: Added
  bool hand_over_fails = false;
  bool shown;
};

class IntakeDoorTest : public ::testing::Test {
 protected:
  IntakeDoorTest() {
    app_ = *platform::shell::Builder().build(platform::shell::testing::test_context());
    app_->manage<popover::Manager>(manager_);
  }

  Result<std::map<std::string, FileAddStatus>> add(const MediaFileSource& source,
                                                   const usersettings::storage::Storage* store) {
    return settings_.run(intake_add_files(*intake_, app_, {InputFile{.absolute_path = "/in/a.mp4"}},
                                          source, NewFilesMode::trigger_if_idle, store));
  }

  usersettings::testing::SettingsFixture settings_;
  std::shared_ptr<platform::shell::App> app_;
  std::shared_ptr<popover::testing::RecordingManager> manager_ =
      std::make_shared<popover::testing::RecordingManager>();
  std::shared_ptr<testing::RecordingHandOver> intake_ =
      std::make_shared<testing::RecordingHandOver>();
};

TEST_F(IntakeDoorTest, ThePopoverShowsAfterATakenBatchOnlyWhereTheSourcesSettingIsOn) {
  const PopoverRow rows[] = {
      {"http api",
       source::EmbeddedWebServer{},
       "embedded_webserver_http_api_show_popover_enabled",
       true,
       {},
       false,
       true},
      {"mcp",
       source::McpServer{},
       "embedded_webserver_mcp_show_popover_enabled",
       true,
       {},
       false,
       true},
      {"deep-link compression",
       source::DeeplinkCompressFiles{},
       "deeplink_compression_show_popover_enabled",
       true,
       {},
       false,
       true},
      {"watched folder",
       source::WatchDirectories{},
       "watch_directories_show_popover_enabled",
       true,
       {},
       false,
       true},
      {"clipboard monitor",
       source::ClipboardMonitor{},
       "clipboard_auto_compression_show_popover_enabled",
       true,
       {},
       false,
       true},
      {"already tracked counts as taken", source::McpServer{},
       "embedded_webserver_mcp_show_popover_enabled", true, add_status::AlreadyExists{"file_1"},
       false, true},
      {"setting off",
       source::EmbeddedWebServer{},
       "embedded_webserver_http_api_show_popover_enabled",
       false,
       {},
       false,
       false},
      {"only skipped", source::WatchDirectories{}, "watch_directories_show_popover_enabled", true,
       add_status::Skipped{"unsupported"}, false, false},
      {"failed hand-over",
       source::ClipboardMonitor{},
       "clipboard_auto_compression_show_popover_enabled",
       true,
       {},
       true,
       false},
      // Another door's setting does not speak for a source without one.
      {"deep-link add",
       source::DeeplinkAddFiles{},
       "deeplink_compression_show_popover_enabled",
       true,
       {},
       false,
       false},
      {"context menu",
       source::FsContextMenuCompress{},
       "embedded_webserver_http_api_show_popover_enabled",
       true,
       {},
       false,
       false},
  };
  app_->manage(std::make_shared<usersettings::storage::Storage>(settings_.store));
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.setting) settings_.put(*row.setting, row.setting_on ? "true" : "false");
    intake_->answer("/in/a.mp4", row.answer ? *row.answer : add_status::Added{"file_1"});
    intake_->fail_calls(row.hand_over_fails ? std::optional<std::string>("refused") : std::nullopt);
    const auto before = manager_->calls().size();
    const auto added = add(row.source, nullptr);
    EXPECT_EQ(added.has_value(), !row.hand_over_fails);
    EXPECT_EQ(manager_->calls().size() - before, row.shown ? 1u : 0u);
    if (row.setting) settings_.remove(*row.setting);
  }
}

// A door that holds its own settings store has it read, and without any store nothing shows.
TEST_F(IntakeDoorTest, TheDoorsOwnSettingsAreReadInsteadOfTheApplications) {
  settings_.put("watch_directories_show_popover_enabled", "true");
  ASSERT_TRUE(add(source::WatchDirectories{}, nullptr));
  EXPECT_TRUE(manager_->calls().empty());
  ASSERT_TRUE(add(source::WatchDirectories{}, &settings_.store));
  EXPECT_EQ(manager_->calls().size(), 1u);
}

}  // namespace
}  // namespace tw::features::mf
