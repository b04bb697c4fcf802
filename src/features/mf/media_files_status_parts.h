// The pieces of the media-file records that the list's emission builds on: the emission's copies
// of the tracked files and of the job table, a file's status and record built from its job, and
// the sorted writing of a record with where its texts stand in it.
//
//   const engine::Job* job = status_parts::job_of(status_parts::kept_job_at(jobs, at, id));
//   status_parts::write_dto_sorted(text, status_parts::dto_build(file, job, {}, false), cache,
//                                  &spans);
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "features/ext/engine/job_records.h"
#include "features/mf/handler.h"
#include "features/mf/media_file_records.h"
#include "features/mf/media_files_status.h"

namespace tw::features::mf {

// A job of the emission's copy of the job table, which is in ascending order of ids. A waiting
// job is held as its id alone: all the records and the combined status take from it is that it
// waits, and the thousands of files handed in at once all wait. The copy is kept from one
// emission to the next, and a job equal to its kept copy is not copied again: while jobs run,
// few of them change between two emissions.
struct KeptJob {
  std::string id;
  // None for a waiting job.
  std::unique_ptr<const ext::engine::Job> held;
  // Whether the job differs from the last emission's copy.
  bool changed = true;
};
using KeptJobs = std::vector<KeptJob>;

// The emission's copy of the tracked files, in ascending order of their ids: a vector, so that a
// copy is one block and the strings of its records rather than a tree of ten thousand nodes.
using FileRows = std::vector<std::pair<std::string, MediaFile>>;

// Where a text written into a record stands in the record's text.
struct TextSpan {
  std::uint32_t at = 0;
  std::uint32_t size = 0;
};
struct WrittenSpans {
  TextSpan input_path;
  TextSpan thumbnail_path;
  TextSpan status;
};

namespace status_parts {

// The status the front end shows for a file with this job (none: Idle).
MediaFileStatusDto status_of(const ext::engine::Job* job);

// The kept row of the file `id` of an id-ordered walk, which moves `at` forward; none without one.
const KeptJob* kept_job_at(const KeptJobs& rows, KeptJobs::const_iterator& at,
                           const std::string& id);
// The job a kept row stands for; none without a row.
const ext::engine::Job* job_of(const KeptJob* row);

// The output files of a completed job that has them; none otherwise.
const std::optional<std::vector<OutputFileInfo>>* output_files_of(const ext::engine::Job* job);

MediaFileDto dto_build(const MediaFile& file, const ext::engine::Job* job,
                       std::optional<nlohmann::json> presets_override, bool has_settings_override);

// Writes the record's sorted text, and where its texts stand when `spans` is given.
void write_dto_sorted(std::string& out, const MediaFileDto& dto, SortedTextCache& cache,
                      WrittenSpans* spans);

// Appends `"key":`, after a comma unless `first`.
void append_key(std::string& out, bool& first, const std::string& key);

// The sorted text of a small part, through its generic value once per distinct wire text.
template <class T>
void append_sorted_part(std::string& out, const T& part, SortedTextCache& cache) {
  std::string& wire_text = cache.wire_text;
  wire_text.clear();
  wire::write_json(wire_text, part);
  auto it = cache.parts.find(wire_text);
  if (it == cache.parts.end())
    it = cache.parts.emplace(wire_text, nlohmann::json::parse(wire_text).dump()).first;
  out += it->second;
}

// The combined progress of all files and of the pop-over's over the emission's copies.
std::pair<MediaFilesProcessingStatus, MediaFilesProcessingStatus> processing_statuses_of_rows(
    const Handler& handler, const FileRows& files, const KeptJobs& jobs);

}  // namespace status_parts
}  // namespace tw::features::mf
