// Adding files: `handle_new_files` is the one way files become tracked, whatever handed them in
// (a drop on a window, the automation API, a watch folder, the clipboard). It filters and expands
// the handed-in paths, clears an idle list when the batch's source replaces it, re-applies the new
// parameters to paths that are tracked already, registers the new files in byte order of their
// names (each with its trace, its per-file values and a preview request), queues them behind a
// running batch, and starts processing when the source or the mode asks for it and nothing was
// busy. Each path's outcome comes back at once; processing runs in the background.
//
// The intake holds `processing_lock` for its whole run, so it never interleaves with a start, a
// cancel or the observer's starts. The new files of a batch are registered together (the tracked
// files, the job table and the preview queue each taken once), and their traces are handed to the
// engine's trace writer together, in registration order, without waiting for their commit: a drop
// of thousands of files must not wait a transaction, or a lock shared with every emission, per
// file.
//
//   auto statuses = co_await handle_new_files(handler, items, source::PopoverWindow{},
//                                             NewFilesMode::trigger_if_idle);
//   // {"/in/a.mp4": Added{"file_Xa9..."}}
#pragma once

#include <map>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "features/common/media_file_source.h"
#include "features/common/media_type.h"
#include "features/mf/handler.h"
#include "features/mf/input_file.h"
#include "features/mf/media_file_records.h"
#include "features/mf/media_file_source_rules.h"
#include "utils/error.h"

namespace tw::features::mf {

inline constexpr char kHandleNewFilesKey[] = "handle-new-files";
inline constexpr char kHandleNewFilesPresetsOptionsKey[] = "handle-new-files-presets-options";
inline constexpr char kHandleNewFilesPopoverNotifyKey[] =
    "handle-new-files-popover-observer-notify";
inline constexpr char kCalculateInputSizeKey[] = "media-files-handle-new-calculate-input-size";
inline constexpr char kQualityOverrideSanitizedKey[] = "media-files-quality-override-sanitized";
inline constexpr char kInvalidQualityShape[] = "invalid-quality-shape";
inline constexpr char kReplacingIdleJobsReason[] = "handle_new_files_replacing_idle_jobs";
inline constexpr char kFileExtensionMissing[] = "file-extension-missing";
inline constexpr char kMediaTypeUnknown[] = "media-type-unknown";

// Takes `processing_lock` itself: the caller must not hold it. On failure only the error comes
// back; files registered before the failure stay tracked.
boost::asio::awaitable<Result<std::map<std::string, FileAddStatus>>> handle_new_files(
    const Handler& handler, std::vector<InputFile> files, MediaFileSource source,
    NewFilesMode mode);

// Writes the item's presets, flag, both settings layers and presets override onto the tracked
// file; an id no longer tracked only has its per-file stores written.
void media_files_handler_apply_file_params(const Handler& handler, const std::string& id,
                                           const InputFile& item);

// Keeps a presets override's "quality" only when it names one of the media type's quality
// options (a plain name is rewritten as {"type": name}); otherwise drops the member and reports
// it once.
void media_files_sanitize_quality_override(InputFile& item, common::MediaType media_type,
                                           const nlohmann::json& presets_options,
                                           const MediaFileSource& source);

}  // namespace tw::features::mf
