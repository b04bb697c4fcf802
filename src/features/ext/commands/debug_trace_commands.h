// The debug-traces window's commands: the traced jobs, one job's traces after a cursor with type
// and level filters, and the export of one job or of every job into a file chosen in a save
// dialog owned by the calling window.
//
// The reading commands report nothing; every failure of the export is reported as
// "ext-export-debug-traces-error" before the command answers. A "current_file" export whose job
// id is absent, empty or blank fails before anything is read or asked; any other job id is used
// as sent, blanks included.
//
//   auto traces = co_await feature_ext_get_debug_traces("job-1", {{"Extension"}}, std::nullopt,
//                                                       last.timestamp, last.id, database);
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "features/ext/engine/debug_trace_dto.h"
#include "features/ext/engine/debug_traces_export.h"
#include "features/ext/sql/database.h"
#include "platform/shell/shell.h"
#include "utils/error.h"
#include "utils/wire/wire.h"

namespace tw::features::ext::commands {

struct DebugTraceJobIdsResponse {
  std::vector<sql::JobInfo> items;
};
constexpr auto wire_description(wire::For<DebugTraceJobIdsResponse>) {
  using namespace wire;
  return record("DebugTraceJobIdsResponse", field("items", &DebugTraceJobIdsResponse::items));
}

struct DebugTracesResponse {
  std::vector<engine::Dto> items;
};
constexpr auto wire_description(wire::For<DebugTracesResponse>) {
  using namespace wire;
  return record("DebugTracesResponse", field("items", &DebugTracesResponse::items));
}

boost::asio::awaitable<Result<DebugTraceJobIdsResponse>> feature_ext_get_debug_traces_job_ids(
    std::shared_ptr<sql::Database> database);

boost::asio::awaitable<Result<DebugTracesResponse>> feature_ext_get_debug_traces(
    std::string job_id, std::optional<std::vector<std::string>> type,
    std::optional<std::vector<std::string>> level, std::optional<std::string> after_timestamp,
    std::optional<std::string> after_id, std::shared_ptr<sql::Database> database);

// True when the file was written, false when the dialog was closed without a choice.
boost::asio::awaitable<Result<bool>> feature_ext_export_debug_traces(
    engine::DebugTracesExportScope scope, std::optional<std::string> job_id,
    std::shared_ptr<sql::Database> database, std::shared_ptr<platform::shell::App> app,
    platform::shell::Window window);

}  // namespace tw::features::ext::commands
