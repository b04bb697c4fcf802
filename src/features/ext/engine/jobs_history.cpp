/*
 * Turns a finished job into one history row and stores it, through the database's writer where
 * there is one and otherwise by an upsert on a pool connection. Start and finish times come from
 * lookup functions over the engine's shared duration tables, with the clock standing in for a
 * missing mark. Building the row does no I/O, so it can be checked apart from the write. A direct
 * write that fails ends in a report, and the caller sees a normal return.
 */
#include "features/ext/engine/jobs_history.h"

#include "features/analytics/report.h"
#include "features/ext/engine/debug_traces_writer.h"
#include "service/sql/pool.h"

namespace tw::features::ext::engine {
namespace {

using Clock = std::chrono::system_clock;

// An unset `mark` and a mark that knows no such id both fall through to the clock, first the
// injected `now`, then the system clock.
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
    // The strict handler makes dump throw on a byte such as 0xff rather than write a replacement,
    // and the catch leaves the fallback to the caller.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The mark of one job in one of the engine's tables, under its lock for this lookup only.
JobMark mark_in(std::shared_ptr<Locked<JobTimes>> table) {
  // The closure shares ownership of the table, so a writer stays usable after the Engine value it
  // was made from is gone.
  return [table = std::move(table)](const std::string& id) -> std::optional<Clock::time_point> {
    if (!table) return std::nullopt;
    return table->with([&id](const JobTimes& times) -> std::optional<Clock::time_point> {
      auto it = times.find(id);
      if (it == times.end()) return std::nullopt;
      return it->second;
    });
  };
}

}  // namespace

JobsHistoryWriter jobs_history_writer(const Engine& engine) {
  return JobsHistoryWriter{engine.database, mark_in(engine.durations_started),
                           mark_in(engine.durations_finished), nullptr};
}

sql::JobEntity jobs_history_entity(const JobsHistoryWriter& writer, const JobParams& job,
                                   const Extension& extension,
                                   const std::optional<std::vector<OutputFileInfo>>& output_files,
                                   std::string status, std::optional<std::string> error_details) {
  sql::JobEntity row;
  row.id = job.id;
  // The two columns fall back differently: unwritable global presets become empty text, an
  // unwritable override becomes NULL. An override that is JSON null is still written, as the text
  // "null".
  row.media_presets_global = json_text(job.presets_global).value_or("");
  row.media_presets_override = json_text(job.presets_override);
  row.time_started = debug_trace_timestamp_text(mark_or_now(writer.started, job.id, writer.now));
  row.time_finished = debug_trace_timestamp_text(mark_or_now(writer.finished, job.id, writer.now));
  row.status = std::move(status);
  row.error_details = std::move(error_details);
  row.extension_name = extension.name;
  row.media_type = std::string(common::media_type_name(job.media_type));
  row.input_file_path = job.input_file_path;
  // SQLite keeps signed 64-bit integers; no file size reaches 2^63.
  row.input_file_size_bytes = static_cast<std::int64_t>(job.files_params.input_file_size);
  // An absent list and an empty one both leave the output columns unset.
  if (output_files && !output_files->empty()) {
    row.output_file_path = output_files->front().path;
    row.output_file_size_bytes = static_cast<std::int64_t>(output_files->front().size);
  }
  return row;
}

boost::asio::awaitable<void> jobs_history_upsert(
    const JobsHistoryWriter& writer, const JobParams& job, const Extension& extension,
    std::optional<std::vector<OutputFileInfo>> output_files, std::string status,
    std::optional<std::string> error_details) {
  // `status` is copied here because the report below still needs it; `error_details` has no later
  // use and is moved.
  sql::JobEntity row =
      jobs_history_entity(writer, job, extension, output_files, status, std::move(error_details));
  // Behind the job's traces in the database's writer, committed with the other jobs' rows.
  if (writer.database.writer) {
    co_await writer.database.writer->hand_over_history(std::move(row));
    co_return;
  }
  Result<void> written;
  // An unset `get_pool` is turned into the same kind of failure as a getter that returns an error,
  // so both reach the one report below.
  auto pool =
      writer.database.get_pool
          ? writer.database.get_pool()
          : Result<std::shared_ptr<service::sql::Pool>>(fail("sql-database-pool-not-initialized"));
  if (!pool) {
    written = fail(std::move(pool).error());
  } else {
    // The lambda may refer to `row` because this coroutine's frame keeps it alive until the
    // awaited run has ended.
    written = co_await (*pool)->run<void>(
        [&row](service::sql::Connection& c) { return sql::jobs_history_upsert_row(c, row); });
  }
  if (!written) {
    written.error().context("jobs-history-upsert-job-pool");
    analytics::report_non_fatal_error(
        "job-database-upsert-error", written.error(),
        nlohmann::json{{"job_id", job.id}, {"extension_name", extension.name}, {"status", status}});
  }
}

}  // namespace tw::features::ext::engine
