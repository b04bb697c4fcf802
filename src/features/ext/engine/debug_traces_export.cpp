/*
 * Builds the JSON text of a trace export and saves it at a path chosen in a dialog. The scope
 * decides which jobs are read, and both scopes go through the same helper, which fetches one job's
 * rows from the trace store and turns them into Dtos. The text is finished before the dialog
 * opens, and the file is then written on the blocking executor. Errors travel up as results,
 * gaining context on the way, and the outermost function reports them once.
 */
#include "features/ext/engine/debug_traces_export.h"

#include <fmt/format.h>

#include "features/analytics/report.h"
#include "lib/runtime/runtime.h"
#include "zodovud/path/fs.h"

namespace tw::features::ext::engine {
namespace {

// Asks for the job without filters or cursor, so its whole history is read. The query flushes the
// trace writer first, so traces still waiting there are exported too. A job without rows gives an
// empty list, not an error.
boost::asio::awaitable<Result<std::vector<Dto>>> job_dtos(const TraceDatabase& database,
                                                          const std::string& job_id) {
  TW_CO_ASSIGN_OR_RETURN(
      const auto records,
      co_await debug_traces_get_for_job(database, job_id, std::nullopt, std::nullopt, std::nullopt,
                                        std::nullopt),
      fmt::format("ext-export-debug-traces-query job_id={}", job_id));
  TW_CO_ASSIGN_OR_RETURN(auto dtos, debug_traces_to_dtos(records),
                         fmt::format("ext-export-debug-traces-dto-conversion job_id={}", job_id));
  co_return std::move(dtos);
}

boost::asio::awaitable<Result<bool>> export_unreported(const TraceDatabase& database,
                                                       platform::dialogs::DialogProvider& dialog,
                                                       boost::asio::any_io_executor blocking,
                                                       DebugTracesExportScope scope,
                                                       std::optional<std::string> job_id,
                                                       std::optional<std::string> owner) {
  // Reading and converting come first, so a failure there returns before the user is asked for a
  // path.
  TW_CO_ASSIGN_OR_RETURN(std::string text,
                         co_await debug_traces_export_text(database, scope, std::move(job_id)));
  platform::dialogs::SaveOptions options;
  options.file_name = std::string(kDebugTracesExportFileName);
  options.filters = {platform::dialogs::FileFilter{"JSON", {"json"}}};
  options.owner = std::move(owner);
  auto path = dialog.save_file(options);
  // Cancelling is a successful result holding false, which keeps it out of the error report.
  if (!path) co_return false;
  const std::string context = fmt::format("ext-export-debug-traces-write path={}", path->string());
  // The closure runs on another executor, so it owns its path and text. The text is moved in,
  // which avoids a second copy of a large export.
  auto write = [path = *path, text = std::move(text)] {
    return zodovud::path::fs_write_file_atomically(path, text);
  };
  TW_CO_RETURN_IF_ERROR(co_await runtime::run_blocking(std::move(blocking), std::move(write),
                                                       "ext-export-debug-traces-write-task"),
                        context);
  co_return true;
}

}  // namespace

boost::asio::awaitable<Result<std::string>> debug_traces_export_text(
    const TraceDatabase& database, DebugTracesExportScope scope,
    std::optional<std::string> job_id) {
  if (scope == DebugTracesExportScope::current_file) {
    // A missing id fails here, before the database is touched.
    if (!job_id) co_return fail("ext-export-debug-traces-current-file-missing-job-id");
    TW_CO_ASSIGN_OR_RETURN(const auto dtos, co_await job_dtos(database, *job_id));
    // Writing cannot fail, so "ext-export-debug-traces-current-file-json" has nothing to wrap.
    co_return debug_traces_export_file_serialize(dtos);
  }
  TW_CO_ASSIGN_OR_RETURN(const auto jobs, co_await debug_traces_get_job_ids(database),
                         "ext-export-debug-traces-job-ids");
  // The ordered map sorts job ids by byte, so "B" comes before "b" whatever order the job list
  // has.
  std::map<std::string, std::vector<Dto>> files;
  for (const JobInfo& job : jobs) {
    // A job traced under two input paths is listed twice; its traces are the same both times.
    if (files.contains(job.job_id)) continue;
    TW_CO_ASSIGN_OR_RETURN(auto dtos, co_await job_dtos(database, job.job_id));
    files.emplace(job.job_id, std::move(dtos));
  }

  co_return debug_traces_export_files_serialize(files);
}

boost::asio::awaitable<Result<bool>> debug_traces_export(const TraceDatabase& database,
                                                         platform::dialogs::DialogProvider& dialog,
                                                         boost::asio::any_io_executor blocking,
                                                         DebugTracesExportScope scope,
                                                         std::optional<std::string> job_id,
                                                         std::optional<std::string> owner) {
  auto result = co_await export_unreported(database, dialog, std::move(blocking), scope,
                                           std::move(job_id), std::move(owner));
  // This tests the result, not the bool inside it: a cancelled dialog passes through unreported.
  if (!result) analytics::report_non_fatal_error("ext-export-debug-traces-error", result.error());
  co_return result;
}

}  // namespace tw::features::ext::engine
