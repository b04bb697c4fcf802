/*
 * Checks the source rules against a table with a row for each source, then the Alt key's effect on
 * main-window drops, then the exact wire names of the two enums involved. The table runs with the
 * "add" setting and repeats the clearing check with "replace" where the setting must make no
 * difference.
 */
#include "features/mf/media_file_source_rules.h"

#include <gtest/gtest.h>

#include "support/wire_rows.h"

namespace tw::features::mf {
namespace {

using usersettings::MainWindowFileDropBehaviour;

// The table of what each source means, row by row: clears when idle (with the drop setting
// "add"), starts when idle, belongs to the pop-over.
TEST(MediaFileSourceRules, TableOfSources) {
  // Clears and starts agree in every row here because the main window is listed without Alt and
  // "add" is the setting used. A new source needs a row of its own, since nothing here detects a
  // missing one.
  struct Row {
    MediaFileSource source;
    bool clears, starts, popover;
  } rows[] = {
      {source::MainWindow{false}, false, false, false},
      {source::AppMenu{}, false, false, false},
      {source::AppOpen{}, false, false, false},
      {source::PopoverWindow{}, true, true, true},
      {source::FsContextMenuAddFiles{}, false, false, false},
      {source::FsContextMenuCompress{}, true, true, false},
      {source::FsContextMenuCompressHere{}, true, true, false},
      {source::EmbeddedWebServer{}, true, true, true},
      {source::McpServer{}, true, true, true},
      {source::WatchDirectories{}, true, true, true},
      {source::ClipboardMonitor{}, true, true, true},
      {source::DeeplinkAddFiles{}, false, false, false},
      {source::DeeplinkCompressFiles{}, true, true, true},
  };
  for (const Row& row : rows) {
    const std::string name = media_file_source_text(row.source);
    EXPECT_EQ(media_file_source_replace_when_idle(row.source, MainWindowFileDropBehaviour::add),
              row.clears)
        << name;
    EXPECT_EQ(media_file_source_trigger_if_idle(row.source), row.starts) << name;
    EXPECT_EQ(media_file_source_in_popover(row.source), row.popover) << name;
    // The main window is left out because "replace" without Alt would clear, against the false in
    // its row.
    if (!std::holds_alternative<source::MainWindow>(row.source)) {
      // Only the main window reads the drop setting.
      EXPECT_EQ(
          media_file_source_replace_when_idle(row.source, MainWindowFileDropBehaviour::replace),
          row.clears)
          << name;
    }
  }
}

// Covers all four combinations of setting and key, so that neither input can be ignored unnoticed.
TEST(MediaFileSourceRules, AltInvertsTheMainWindowDropSetting) {
  using B = MainWindowFileDropBehaviour;
  EXPECT_TRUE(media_file_source_replace_when_idle(source::MainWindow{false}, B::replace));
  EXPECT_FALSE(media_file_source_replace_when_idle(source::MainWindow{true}, B::replace));
  EXPECT_FALSE(media_file_source_replace_when_idle(source::MainWindow{false}, B::add));
  EXPECT_TRUE(media_file_source_replace_when_idle(source::MainWindow{true}, B::add));
}

// Names match by case, and the two enums use different styles: upper case with underscores for the
// mode, lower case for the drop setting.
TEST(NewFilesMode, ReadsTheTwoNamesExactly) {
  auto r = tw::testing::from_text<NewFilesMode>;
  tw::testing::expect_rows({
      {r, R"("JUST_ADD")", R"("JUST_ADD")"},
      {r, R"("TRIGGER_IF_IDLE")", R"("TRIGGER_IF_IDLE")"},
      {r, R"("just_add")",
       "error: unknown variant `just_add`, expected `JUST_ADD` or `TRIGGER_IF_IDLE`"},
  });
  auto d = tw::testing::from_text<MainWindowFileDropBehaviour>;
  tw::testing::expect_rows({
      {d, R"("replace")", R"("replace")"},
      {d, R"("Replace")", "error: unknown variant `Replace`, expected `add` or `replace`"},
  });
}

}  // namespace
}  // namespace tw::features::mf
