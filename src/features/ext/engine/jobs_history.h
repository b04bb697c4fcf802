// The job-history writer: one `jobs_history` row for every job that completed or failed, handed
// by the job's task to the database's trace writer after its final trace (written at once where
// the database has no writer). It never fails its caller: a missing pool or a failed statement is
// reported under "job-database-upsert-error" and the row is lost.
//
// The row's input size is the size the job was resolved with (`files_params.input_file_size`),
// not a fresh read: by the time the row is written the input may be in the trash or replaced by
// an output, and the history must tell what the job was given.
//
//   JobsHistoryWriter writer = jobs_history_writer(engine);
//   co_await jobs_history_upsert(writer, job, extension, outputs, "success", std::nullopt);
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "features/ext/engine/debug_traces.h"
#include "features/ext/engine/iteration_records.h"
#include "features/ext/engine/job_records.h"
#include "features/ext/engine/job_table.h"
#include "features/ext/sql/jobs_history_table.h"

namespace tw::features::ext::engine {

inline constexpr std::string_view kJobHistoryStatusSuccess = "success";
inline constexpr std::string_view kJobHistoryStatusError = "error";

using JobMark =
    std::function<std::optional<std::chrono::system_clock::time_point>(const std::string& job_id)>;

// What the writer uses of the engine: the extensions database and the job's start and finish
// marks (the engine's job-duration tables; a job without a mark is written with the current
// time). The clock is injectable for tests.
struct JobsHistoryWriter {
  TraceDatabase database;
  JobMark started;
  JobMark finished;
  std::function<std::chrono::system_clock::time_point()> now;
};

// The writer over the engine's extensions database and its start and finish marks.
JobsHistoryWriter jobs_history_writer(const Engine& engine);

// The row the writer would store (no I/O).
sql::JobEntity jobs_history_entity(const JobsHistoryWriter& writer, const JobParams& job,
                                   const Extension& extension,
                                   const std::optional<std::vector<OutputFileInfo>>& output_files,
                                   std::string status, std::optional<std::string> error_details);

// Only the first output file is recorded. A cancelled job, or one that stopped outside its
// stages, gets no row: the job task does not call this for them.
boost::asio::awaitable<void> jobs_history_upsert(
    const JobsHistoryWriter& writer, const JobParams& job, const Extension& extension,
    std::optional<std::vector<OutputFileInfo>> output_files, std::string status,
    std::optional<std::string> error_details);

}  // namespace tw::features::ext::engine
