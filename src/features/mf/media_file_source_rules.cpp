/*
 * Answers the intake's three questions about a batch from the type of its source alone, except for
 * the main window, where the drop setting and the Alt key decide whether the idle list is cleared.
 * Clearing and starting share one list of sources, while the pop-over has its own.
 */
#include "features/mf/media_file_source_rules.h"

namespace tw::features::mf {
namespace {

// The sources that start processing when idle also clear the idle list first, except the
// main window, whose drop setting decides.
bool is_automatic(const MediaFileSource& s) {
  return std::holds_alternative<source::PopoverWindow>(s) ||
         std::holds_alternative<source::FsContextMenuCompress>(s) ||
         std::holds_alternative<source::FsContextMenuCompressHere>(s) ||
         std::holds_alternative<source::EmbeddedWebServer>(s) ||
         std::holds_alternative<source::McpServer>(s) ||
         std::holds_alternative<source::WatchDirectories>(s) ||
         std::holds_alternative<source::ClipboardMonitor>(s) ||
         std::holds_alternative<source::DeeplinkCompressFiles>(s);
}

}  // namespace

bool media_file_source_replace_when_idle(const MediaFileSource& source,
                                         usersettings::MainWindowFileDropBehaviour drop_behaviour) {
  if (const auto* main = std::get_if<source::MainWindow>(&source)) {
    const bool replace = drop_behaviour == usersettings::MainWindowFileDropBehaviour::replace;
    // Unequal means exactly one of the two holds: "replace" without Alt clears, "add" with Alt
    // clears, and "replace" with Alt keeps the list.
    return replace != main->alt_pressed;
  }
  return is_automatic(source);
}

bool media_file_source_trigger_if_idle(const MediaFileSource& source) {
  return is_automatic(source);
}

bool media_file_source_in_popover(const MediaFileSource& source) {
  // Not the same set as `is_automatic`: the two file-system compress sources start processing but
  // do not belong to the pop-over.
  return std::holds_alternative<source::PopoverWindow>(source) ||
         std::holds_alternative<source::EmbeddedWebServer>(source) ||
         std::holds_alternative<source::McpServer>(source) ||
         std::holds_alternative<source::WatchDirectories>(source) ||
         std::holds_alternative<source::ClipboardMonitor>(source) ||
         std::holds_alternative<source::DeeplinkCompressFiles>(source);
}

}  // namespace tw::features::mf
