// Why a start of processing was made (`MediaFilesTriggerSource`), and why one file's current run
// began (`MediaFileExecutionSource`): by a start, or because the file came while jobs ran. The
// media-file handler records them per file; the analytics of a run report them.
//
//   MediaFileExecutionSource s =
//   execution_source::Triggered{trigger_source::WebBottomBarCompressButton{}};
#pragma once

#include <variant>

#include "features/common/media_file_source.h"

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

}  // namespace tw::features::common
