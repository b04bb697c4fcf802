// Why a start of processing was made (`MediaFilesTriggerSource`), and why one file's current run
// began (`MediaFileExecutionSource`): by a start, or because the file came while jobs ran. The
// media-file handler records them per file; the analytics of a run report them.
//
//   MediaFileExecutionSource s =
//   execution_source::Triggered{trigger_source::WebBottomBarCompressButton{}};
#pragma once

#include <variant>

#include "features/common/media_file_source.h"
#include "utils/wire/wire.h"

namespace tw::features::common {

namespace trigger_source {
struct FsContextMenuCompress {
  bool operator==(const FsContextMenuCompress&) const = default;
};
struct FsContextMenuCompressHere {
  bool operator==(const FsContextMenuCompressHere&) const = default;
};
struct WebBottomBarCompressButton {
  bool operator==(const WebBottomBarCompressButton&) const = default;
};
struct HandleNewFilesTriggerIfIdle {
  bool no_new_files = false;
  MediaFileSource files_source;
  bool replace_with_popover_files = false;
  bool operator==(const HandleNewFilesTriggerIfIdle&) const = default;
};
}  // namespace trigger_source
using MediaFilesTriggerSource =
    std::variant<trigger_source::FsContextMenuCompress, trigger_source::FsContextMenuCompressHere,
                 trigger_source::WebBottomBarCompressButton,
                 trigger_source::HandleNewFilesTriggerIfIdle>;

namespace trigger_source {
// Found through the alternatives' namespace: tagged by `type`, in snake case.
constexpr auto wire_description(wire::For<MediaFilesTriggerSource>) {
  using namespace wire;
  return internally_tagged<MediaFilesTriggerSource>(
      "MediaFilesTriggerSource", "type",
      variant<FsContextMenuCompress>("fs_context_menu_compress")
          .displayed_as("FsContextMenuCompress"),
      variant<FsContextMenuCompressHere>("fs_context_menu_compress_here")
          .displayed_as("FsContextMenuCompressHere"),
      variant<WebBottomBarCompressButton>("web_bottom_bar_compress_button")
          .displayed_as("WebBottomBarCompressButton"),
      variant<HandleNewFilesTriggerIfIdle>(
          "handle_new_files_trigger_if_idle",
          field("no_new_files", &HandleNewFilesTriggerIfIdle::no_new_files),
          field("files_source", &HandleNewFilesTriggerIfIdle::files_source),
          field("replace_with_popover_files",
                &HandleNewFilesTriggerIfIdle::replace_with_popover_files))
          .displayed_as("HandleNewFilesTriggerIfIdle"));
}
}  // namespace trigger_source

namespace execution_source {
struct Triggered {
  MediaFilesTriggerSource source;
  bool operator==(const Triggered&) const = default;
};
struct QueuedWhileProcessing {
  MediaFileSource files_source;
  bool operator==(const QueuedWhileProcessing&) const = default;
};
}  // namespace execution_source
using MediaFileExecutionSource =
    std::variant<execution_source::Triggered, execution_source::QueuedWhileProcessing>;

namespace execution_source {
// Tagged by `type`, in camel case unlike the trigger sources.
constexpr auto wire_description(wire::For<MediaFileExecutionSource>) {
  using namespace wire;
  return internally_tagged<MediaFileExecutionSource>(
      "MediaFileExecutionSource", "type",
      variant<Triggered>("triggered", field("source", &Triggered::source)),
      variant<QueuedWhileProcessing>("queuedWhileProcessing",
                                     field("files_source", &QueuedWhileProcessing::files_source)));
}
}  // namespace execution_source

}  // namespace tw::features::common
