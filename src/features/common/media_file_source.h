// MediaFileSource: where a batch of media files came from (a window, the desktop integration or
// an automation channel). One JSON form everywhere it travels: an object whose "type" holds the
// upper-case snake name, with "alt_pressed" after it for a main-window drop:
// {"type":"MAIN_WINDOW","alt_pressed":false}, {"type":"MCP_SERVER"}.
//
//   MediaFileSource s = source::McpServer{};
//   tw::wire::write_json(s);          // {"type":"MCP_SERVER"}
//   media_file_source_text(s);        // "McpServer"
#pragma once

#include <string>
#include <variant>

#include "utils/wire/wire.h"

namespace tw::features::common {

namespace source {
struct MainWindow {
  // Alt was held during the drop.
  bool alt_pressed = false;
  bool operator==(const MainWindow&) const = default;
};
#define TW_MF_SOURCE(Name)                        \
  struct Name {                                   \
    bool operator==(const Name&) const = default; \
  };
TW_MF_SOURCE(AppMenu)
TW_MF_SOURCE(AppOpen)
TW_MF_SOURCE(PopoverWindow)
TW_MF_SOURCE(FsContextMenuAddFiles)
TW_MF_SOURCE(FsContextMenuCompress)
TW_MF_SOURCE(FsContextMenuCompressHere)
TW_MF_SOURCE(EmbeddedWebServer)
TW_MF_SOURCE(McpServer)
TW_MF_SOURCE(WatchDirectories)
TW_MF_SOURCE(ClipboardMonitor)
TW_MF_SOURCE(DeeplinkAddFiles)
TW_MF_SOURCE(DeeplinkCompressFiles)
#undef TW_MF_SOURCE
}  // namespace source

struct MediaFileSource
    : std::variant<source::MainWindow, source::AppMenu, source::AppOpen, source::PopoverWindow,
                   source::FsContextMenuAddFiles, source::FsContextMenuCompress,
                   source::FsContextMenuCompressHere, source::EmbeddedWebServer, source::McpServer,
                   source::WatchDirectories, source::ClipboardMonitor, source::DeeplinkAddFiles,
                   source::DeeplinkCompressFiles> {
  using variant::variant;
};

constexpr auto wire_description(wire::For<MediaFileSource>) {
  using namespace wire;
  return internally_tagged<MediaFileSource>(
      "MediaFileSource", "type",
      variant<source::MainWindow>("MAIN_WINDOW",
                                  field("alt_pressed", &source::MainWindow::alt_pressed))
          .displayed_as("MainWindow"),
      variant<source::AppMenu>("APP_MENU").displayed_as("AppMenu"),
      variant<source::AppOpen>("APP_OPEN").displayed_as("AppOpen"),
      variant<source::PopoverWindow>("POPOVER_WINDOW").displayed_as("PopoverWindow"),
      variant<source::FsContextMenuAddFiles>("FS_CONTEXT_MENU_ADD_FILES")
          .displayed_as("FsContextMenuAddFiles"),
      variant<source::FsContextMenuCompress>("FS_CONTEXT_MENU_COMPRESS")
          .displayed_as("FsContextMenuCompress"),
      variant<source::FsContextMenuCompressHere>("FS_CONTEXT_MENU_COMPRESS_HERE")
          .displayed_as("FsContextMenuCompressHere"),
      variant<source::EmbeddedWebServer>("EMBEDDED_WEB_SERVER").displayed_as("EmbeddedWebServer"),
      variant<source::McpServer>("MCP_SERVER").displayed_as("McpServer"),
      variant<source::WatchDirectories>("WATCH_DIRECTORIES").displayed_as("WatchDirectories"),
      variant<source::ClipboardMonitor>("CLIPBOARD_MONITOR").displayed_as("ClipboardMonitor"),
      variant<source::DeeplinkAddFiles>("DEEPLINK_ADD_FILES").displayed_as("DeeplinkAddFiles"),
      variant<source::DeeplinkCompressFiles>("DEEPLINK_COMPRESS_FILES")
          .displayed_as("DeeplinkCompressFiles"));
}

// The text form for log and report lines: "MainWindow { alt_pressed: true }", "McpServer".
std::string media_file_source_text(const MediaFileSource& s);

}  // namespace tw::features::common
