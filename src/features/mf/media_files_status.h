// What the outside sees of the media-file list: each tracked file's `MediaFileDto` built from its
// record and its engine job, the combined progress of all files or of the pop-over's, and the three
// front-end events that carry them ("media-handler-files", "media-handler-combined-state-all",
// "media-handler-combined-state-popover"). Each event's payload is a JSON string holding compact
// text whose objects list their members in ascending byte order at every depth; an event is sent
// only when its text differs from the one its cell kept, unless a forced emission re-sends the kept
// texts. Nothing here changes a file or a job; every table is copied under its own short lock.
//
// One emission builds at a time: a call that finds one building marks it to build once more, so a
// burst of changes (the observer emits after the notices of every finished preview) costs a few
// emissions carrying the latest state, and each rewrites only the records that changed since the
// last. The caller builds its own emission and at most one more; later ones go to the background.
// So that the last text each event delivers is the newest, emissions are numbered as they start:
// a cell never takes a text built by an emission older than the one whose text it holds, and an
// emission whose cell changed while it was sending sends the cell's current text again. No lock
// is held while sending.
//
//   media_files_handler_emit_state(handler, false);   // after any change
//   media_files_handler_emit_state(handler, true);    // the front end asks for the last texts
//   auto all = media_files_handler_calculate_processing_status(handler, false);
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "features/ext/engine/job_records.h"
#include "features/mf/handler.h"
#include "features/mf/media_file_records.h"

namespace tw::features::mf {

// The file's record for the front end; "presetsOverride" is {} without an override.
MediaFileDto media_file_status_dto_build(const MediaFile& file,
                                         const std::optional<ext::engine::Job>& job,
                                         std::optional<nlohmann::json> presets_override,
                                         bool has_settings_override);
// The automation channels' record of the file (`job`: the file's job, or none), built straight
// from the file and the job without the front end's members.
FileStatus media_file_status_build(const MediaFile& file, const ext::engine::Job* job);
// Gives a status built without a job the parts that come from the file's job.
void media_file_status_set_job(FileStatus& status, const ext::engine::Job& job);

// The combined progress of all tracked files, or only of the pop-over's. The percentage sums the
// files in ascending order of their ids, so that the 32-bit sum is the same on every run.
MediaFilesProcessingStatus media_files_handler_calculate_processing_status(const Handler& handler,
                                                                           bool popover_only);

// The same over copies of the tracked files and of the job table.
MediaFilesProcessingStatus processing_status_of(const Handler& handler,
                                                const std::map<std::string, MediaFile>& files,
                                                const std::map<std::string, ext::engine::Job>& jobs,
                                                bool popover_only);

// The compact text of a record, with every object's members in ascending byte order.
template <class T>
std::string media_files_sorted_text(const T& record) {
  return to_json_value(record).dump();
}

// The sorted text of one file's record, written straight from the record: byte for byte the text
// of `media_files_sorted_text(dto)`, without building a generic value of the whole list. `cache`
// keeps the sorted texts of small parts (status, source) that many files share within one
// emission.
struct SortedTextCache {
  std::map<std::string, std::string, std::less<>> parts;
  // Where a part's own text is written before it is looked up.
  std::string wire_text;
};
void media_file_dto_write_sorted(std::string& out, const MediaFileDto& dto, SortedTextCache& cache);

// Sends the changed texts of the three events, or with `force` the three kept texts as they are.
// A failed send ends the emission (the cell keeps the new text); failures are logged at debug
// level and dropped.
void media_files_handler_emit_state(const Handler& handler, bool force);
// The same emission of the changed texts, built on a blocking thread rather than by the caller:
// for a caller whose next step must not wait for the whole list to be written (the executor-event
// observer, which starts the next jobs at every job's end). It begins at least 50 ms after the
// last emission began, the changes made meanwhile folded into it; the handler is held only weakly
// while it waits.
void media_files_handler_emit_state_in_background(const std::shared_ptr<const Handler>& handler);

// Sends one combined status on `event` when its text differs from what `cell` kept.
// `emission` is the number of the emission it belongs to (0: a fresh one).
Result<void> media_files_handler_emit_combined_status(const MediaFilesProcessingStatus& status,
                                                      std::string_view event,
                                                      SerializedStateCell& cell,
                                                      const Handler& handler,
                                                      std::uint64_t emission = 0);

}  // namespace tw::features::mf
