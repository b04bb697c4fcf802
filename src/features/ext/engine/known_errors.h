// Failures of a job that did not come from one of its extension's stages, turned into the job's
// `Error` state.
//
// `engine_report_known_job_error`: a failure of a known kind found before any extension ran (the
// input file is gone, the output folder is unusable, ...). The job is stored as `Error` in the
// "preflight" stage (created when it is not in the table), its trace is closed with a failed
// `JobFinished`, and one "media-file-known-job-error" report is sent.
// `engine_job_error_without_stage`: a job that failed outside any stage. A `JobError` trace is
// written and an existing job is updated to `Error` without a kind; a job no longer in the table
// is not re-created. Neither fails its caller.
//
//   co_await engine_report_known_job_error("input file is gone", engine, "file_1", "/in/a.mp4",
//                                          JobErrorKind::input_file_unavailable);
//   co_await engine_job_error_without_stage("/in/a.mp4", "video", std::nullopt, engine, "file_1",
//                                           Error("boom").context("ext-engine-run"));
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "features/ext/engine/job_records.h"
#include "features/ext/engine/job_table.h"
#include "utils/error.h"

namespace tw::features::ext::engine {

inline constexpr std::string_view kPreflightStageId = "preflight";
inline constexpr std::string_view kErrorWithoutStageId = "ext-engine-error-without-stage";
inline constexpr std::string_view kKnownJobErrorReportKey = "media-file-known-job-error";

// The snake_case name of a kind as reports carry it ("input_file_unavailable", ...).
std::string_view job_error_kind_report_name(JobErrorKind kind);

boost::asio::awaitable<void> engine_report_known_job_error(std::string message, Engine engine,
                                                           std::string job_id,
                                                           std::string input_file_path,
                                                           JobErrorKind kind);

// Does nothing without an error. The stored error is the error's full report text (outermost
// text, then "Caused by:" and the causes); the stage is the given one, else the
// "ext-engine-error-without-stage" placeholder (index 0 of 0, no extension).
boost::asio::awaitable<void> engine_job_error_without_stage(
    std::string input_file_path, std::optional<std::string> extension_name,
    std::optional<JobStage> stage, Engine engine, std::string job_id, std::optional<Error> error);

}  // namespace tw::features::ext::engine
