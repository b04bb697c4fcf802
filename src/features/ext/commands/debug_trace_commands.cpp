#include "features/ext/commands/debug_trace_commands.h"

#include "features/ext/sql/trace_database.h"
#include "utils/utf8.h"

namespace tw::features::ext::commands {
namespace asio = boost::asio;

asio::awaitable<Result<DebugTraceJobIdsResponse>> feature_ext_get_debug_traces_job_ids(
    std::shared_ptr<sql::Database> database) {
  const engine::TraceDatabase traces = sql::ext_sql_trace_database(*database);
  TW_CO_ASSIGN_OR_RETURN(auto jobs, co_await engine::debug_traces_get_job_ids(traces),
                         "ext-debug-trace-job-ids-query-error");
  co_return DebugTraceJobIdsResponse{std::move(jobs)};
}

asio::awaitable<Result<DebugTracesResponse>> feature_ext_get_debug_traces(
    std::string job_id, std::optional<std::vector<std::string>> type,
    std::optional<std::vector<std::string>> level, std::optional<std::string> after_timestamp,
    std::optional<std::string> after_id, std::shared_ptr<sql::Database> database) {
  const engine::TraceDatabase traces = sql::ext_sql_trace_database(*database);
  TW_CO_ASSIGN_OR_RETURN(const auto rows,
                         co_await engine::debug_traces_get_for_job(
                             traces, std::move(job_id), std::move(type), std::move(level),
                             std::move(after_timestamp), std::move(after_id)),
                         "ext-debug-traces-query-error");
  TW_CO_ASSIGN_OR_RETURN(auto dtos, engine::debug_traces_to_dtos(rows),
                         "ext-debug-traces-dto-conversion-error");
  co_return DebugTracesResponse{std::move(dtos)};
}

asio::awaitable<Result<bool>> feature_ext_export_debug_traces(
    engine::DebugTracesExportScope scope, std::optional<std::string> job_id,
    std::shared_ptr<sql::Database> database, std::shared_ptr<platform::shell::App> app,
    platform::shell::Window window) {
  // A blank job id names no job: the export then fails as without one.
  if (job_id && trim_unicode_white_space(*job_id).empty()) job_id.reset();
  const engine::TraceDatabase traces = sql::ext_sql_trace_database(*database);
  co_return co_await engine::debug_traces_export(traces, app->dialogs(), database->blocking(),
                                                 scope, std::move(job_id), window.label());
}

}  // namespace tw::features::ext::commands
