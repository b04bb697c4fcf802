/*
 * Checks both forms of a media file source: the tagged JSON and the text for logs. Single inputs
 * are read and written back, with errors turned into strings so that they fit the same table. A
 * list with one value of each alternative is then written, compared as text and read back, which
 * ties every tag to its type.
 */
#include <gtest/gtest.h>

#include "features/common/media_file_source.h"

namespace tw::features::common {
namespace {

// Gives the rewritten JSON or the error message after "error: ", so good and bad inputs share one
// expectation column.
std::string read_then_write(std::string_view text) {
  auto r = wire::read_json<MediaFileSource>(text);
  return r ? wire::write_json(*r) : "error: " + r.error().message();
}

// The list of tags as the unknown-variant error prints it, in the variant's order. A new source
// has to be added here as well.
constexpr std::string_view kNames =
    "one of `MAIN_WINDOW`, `APP_MENU`, `APP_OPEN`, `POPOVER_WINDOW`, "
    "`FS_CONTEXT_MENU_ADD_FILES`, `FS_CONTEXT_MENU_COMPRESS`, `FS_CONTEXT_MENU_COMPRESS_HERE`, "
    "`EMBEDDED_WEB_SERVER`, `MCP_SERVER`, `WATCH_DIRECTORIES`, `CLIPBOARD_MONITOR`, "
    "`DEEPLINK_ADD_FILES`, `DEEPLINK_COMPRESS_FILES`";

TEST(MediaFileSource, ReadsAndWritesUpperSnakeNames) {
  struct Row {
    std::string_view input;
    // Owns its text, because two rows build theirs by concatenation and a view of such a temporary
    // would dangle.
    std::string expected;
  };
  // The rows show that alt_pressed is required for a main window although the struct gives it a
  // default, while on another source it is ignored and not written back. Tags are case-sensitive,
  // and the C++ type name is not accepted as one.
  for (const Row& row : std::vector<Row>{
           {R"({"alt_pressed":true,"type":"MAIN_WINDOW"})",
            R"({"type":"MAIN_WINDOW","alt_pressed":true})"},
           {R"({"type":"MAIN_WINDOW"})", "error: missing field `alt_pressed`"},
           {R"({"type":"MAIN_WINDOW","alt_pressed":1})",
            "error: invalid type: integer `1`, expected a boolean"},
           {R"({"type":"APP_MENU","alt_pressed":true})", R"({"type":"APP_MENU"})"},
           {R"({"type":"MainWindow","alt_pressed":true})",
            "error: unknown variant `MainWindow`, expected " + std::string(kNames)},
           {R"({"type":"main_window","alt_pressed":true})",
            "error: unknown variant `main_window`, expected " + std::string(kNames)},
           {R"({"type":["MCP_SERVER"]})",
            "error: invalid type: sequence, expected variant identifier"},
           {"{}", "error: missing field `type`"},
       }) {
    EXPECT_EQ(read_then_write(row.input), row.expected) << row.input;
  }
  // One value of each alternative, in the variant's order; the expected text below follows the
  // same order.
  std::vector<MediaFileSource> all = {source::MainWindow{false},
                                      source::AppMenu{},
                                      source::AppOpen{},
                                      source::PopoverWindow{},
                                      source::FsContextMenuAddFiles{},
                                      source::FsContextMenuCompress{},
                                      source::FsContextMenuCompressHere{},
                                      source::EmbeddedWebServer{},
                                      source::McpServer{},
                                      source::WatchDirectories{},
                                      source::ClipboardMonitor{},
                                      source::DeeplinkAddFiles{},
                                      source::DeeplinkCompressFiles{}};
  const std::string text = wire::write_json(all);
  EXPECT_EQ(text,
            R"([{"type":"MAIN_WINDOW","alt_pressed":false},{"type":"APP_MENU"},)"
            R"({"type":"APP_OPEN"},{"type":"POPOVER_WINDOW"},{"type":"FS_CONTEXT_MENU_ADD_FILES"},)"
            R"({"type":"FS_CONTEXT_MENU_COMPRESS"},{"type":"FS_CONTEXT_MENU_COMPRESS_HERE"},)"
            R"({"type":"EMBEDDED_WEB_SERVER"},{"type":"MCP_SERVER"},{"type":"WATCH_DIRECTORIES"},)"
            R"({"type":"CLIPBOARD_MONITOR"},{"type":"DEEPLINK_ADD_FILES"},)"
            R"({"type":"DEEPLINK_COMPRESS_FILES"}])");
  // Equality covers the alternative held as well as its members, so two tags swapped on reading
  // would fail here.
  EXPECT_EQ(wire::read_json<std::vector<MediaFileSource>>(text).value(), all);
}

TEST(MediaFileSource, HasATextFormForLogs) {
  // Takes the branch that writes the flag; the two checks below go through the name table.
  EXPECT_EQ(media_file_source_text(source::MainWindow{true}), "MainWindow { alt_pressed: true }");
  EXPECT_EQ(media_file_source_text(source::McpServer{}), "McpServer");
  // The last alternative, index 12, so a name missing from the middle of the table would shift
  // this lookup and show here.
  EXPECT_EQ(media_file_source_text(source::DeeplinkCompressFiles{}), "DeeplinkCompressFiles");
}

}  // namespace
}  // namespace tw::features::common
