/*
 * Turns a source into its log text: the main window is written out with its flag, and the others
 * are looked up by their position in the variant.
 */
#include "features/common/media_file_source.h"

namespace tw::features::common {

std::string media_file_source_text(const MediaFileSource& s) {
  if (const auto* main = std::get_if<source::MainWindow>(&s)) {
    return main->alt_pressed ? "MainWindow { alt_pressed: true }"
                             : "MainWindow { alt_pressed: false }";
  }
  // The order must match the variant's alternatives, as the index picks the name: McpServer is
  // alternative 8 and so takes kNames[8]. Adding or moving an alternative means changing this
  // table too.
  static constexpr std::string_view kNames[] = {"MainWindow",
                                                "AppMenu",
                                                "AppOpen",
                                                "PopoverWindow",
                                                "FsContextMenuAddFiles",
                                                "FsContextMenuCompress",
                                                "FsContextMenuCompressHere",
                                                "EmbeddedWebServer",
                                                "McpServer",
                                                "WatchDirectories",
                                                "ClipboardMonitor",
                                                "DeeplinkAddFiles",
                                                "DeeplinkCompressFiles"};
  // Entry 0 is not reached from here, because the branch above has already returned for the main
  // window.
  return std::string(kNames[s.index()]);
}

}  // namespace tw::features::common
