#include "features/ext/engine/jobs_history.h"

// g++ 12 pairs Asio's recycling allocator of coroutine frames with the wrong operator delete
// when it inlines these frames; the allocation and release do match.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "features/analytics/report.h"
#include "service/sql/pool.h"

namespace tw::features::ext::engine {
namespace {

using Clock = std::chrono::system_clock;

Clock::time_point mark_or_now(const JobMark& mark, const std::string& id,
                              const std::function<Clock::time_point()>& now) {
  std::optional<Clock::time_point> t;
  if (mark) t = mark(id);
  if (t) return *t;
  return now ? now() : Clock::now();
}

// Compact JSON text; a value holding invalid UTF-8 cannot be written.
std::optional<std::string> json_text(const nlohmann::json& value) {
  try {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

sql::JobEntity jobs_history_entity(const JobsHistoryWriter& writer, const JobParams& job,
                                   const std::string& extension_name,
                                   const std::optional<std::vector<OutputFileInfo>>& output_files,
                                   std::string status, std::optional<std::string> error_details) {
  sql::JobEntity row;
  row.id = job.id;
  row.media_presets_global = json_text(job.presets_global).value_or("");
  row.media_presets_override = json_text(job.presets_override);
  row.time_started = debug_trace_timestamp_text(mark_or_now(writer.started, job.id, writer.now));
  row.time_finished = debug_trace_timestamp_text(mark_or_now(writer.finished, job.id, writer.now));
  row.status = std::move(status);
  row.error_details = std::move(error_details);
  row.extension_name = extension_name;
  row.media_type = std::string(common::media_type_name(job.media_type));
  row.input_file_path = job.input_file_path;
  row.input_file_size_bytes = job.files_params.input_file_size;
  if (output_files && !output_files->empty()) {
    row.output_file_path = output_files->front().path;
    row.output_file_size_bytes = output_files->front().size;
  }
  return row;
}

boost::asio::awaitable<void> jobs_history_upsert(
    const JobsHistoryWriter& writer, const JobParams& job, std::string extension_name,
    std::optional<std::vector<OutputFileInfo>> output_files, std::string status,
    std::optional<std::string> error_details) {
  const sql::JobEntity row = jobs_history_entity(writer, job, extension_name, output_files, status,
                                                 std::move(error_details));
  Result<void> written;
  auto pool =
      writer.database.get_pool
          ? writer.database.get_pool()
          : Result<std::shared_ptr<service::sql::Pool>>(fail("sql-database-pool-not-initialized"));
  if (!pool) {
    written = fail(std::move(pool).error());
  } else {
    written = co_await (*pool)->run<void>(
        [&row](service::sql::Connection& c) { return sql::jobs_history_upsert_row(c.raw(), row); });
  }
  if (!written) {
    written.error().context("jobs-history-upsert-job-pool");
    analytics::report_non_fatal_error(
        "job-database-upsert-error", written.error(),
        nlohmann::json{{"job_id", job.id}, {"extension_name", extension_name}, {"status", status}});
  }
}

}  // namespace tw::features::ext::engine
