/*
 * Builds records from SQL result rows, one column at a time by name. Each reader fills a local
 * record through TW_TRY, which returns the first error at once, so a caller gets a complete record
 * or an error and no half-filled one. Sizes pass through an extra range check, since SQLite
 * integers are signed and the record's sizes are not.
 */
#include "features/ext/sql/row_readers.h"

#include <fmt/format.h>

namespace tw::features::ext::sql {
namespace {

using service::sql::Row;

// No writer stores a negative size: one is refused, not repaired.
Result<std::uint64_t> non_negative(std::string_view name, std::int64_t v) {
  // Must come before the cast, which would turn -1 into 18446744073709551615. Every value that
  // passes fits the unsigned type unchanged.
  if (v < 0) return fail(fmt::format("sql-column-decode column={} out of range: {}", name, v));
  return static_cast<std::uint64_t>(v);
}

Result<std::uint64_t> size(const Row& row, std::string_view name) {
  return non_negative(name, TW_TRY(row.integer(name)));
}

Result<std::optional<std::uint64_t>> optional_size(const Row& row, std::string_view name) {
  const auto v = TW_TRY(row.optional_integer(name));
  // NULL stays an absent size, distinct from a stored 0; only a present value goes through the
  // range check.
  if (!v) return std::optional<std::uint64_t>();
  return std::optional<std::uint64_t>(TW_TRY(non_negative(name, *v)));
}

}  // namespace

Result<JobEntity> job_entity_from_row(const Row& row) {
  JobEntity e;
  e.id = TW_TRY(row.text("id"));
  e.time_started = TW_TRY(row.text("time_started"));
  e.time_finished = TW_TRY(row.text("time_finished"));
  e.status = TW_TRY(row.text("status"));
  e.error_details = TW_TRY(row.optional_text("error_details"));
  e.extension_name = TW_TRY(row.text("extension_name"));
  e.media_type = TW_TRY(row.text("media_type"));
  e.input_file_path = TW_TRY(row.text("input_file_path"));
  e.input_file_size_bytes = TW_TRY(size(row, "input_file_size_bytes"));
  e.output_file_path = TW_TRY(row.optional_text("output_file_path"));
  e.output_file_size_bytes = TW_TRY(optional_size(row, "output_file_size_bytes"));
  // The presets come last here although they follow id in the table and in JobEntity. The order of
  // these reads decides which error is reported when several columns are bad.
  e.media_presets_global = TW_TRY(row.text("media_presets_global"));
  e.media_presets_override = TW_TRY(row.optional_text("media_presets_override"));
  return e;
}

Result<DebugTrace> debug_trace_from_row(const Row& row) {
  DebugTrace t;
  t.id = TW_TRY(row.text("id"));
  t.timestamp = TW_TRY(row.text("timestamp"));
  t.job_id = TW_TRY(row.text("job_id"));
  t.input_file_path = TW_TRY(row.text("input_file_path"));
  t.extension_name = TW_TRY(row.optional_text("extension_name"));
  t.event = TW_TRY(row.text("event"));
  return t;
}

Result<JobInfo> job_info_from_row(const Row& row) {
  JobInfo info;
  info.job_id = TW_TRY(row.text("job_id"));
  info.input_file_path = TW_TRY(row.text("input_file_path"));
  // The traced-jobs query has to name its result column min_timestamp, as the lookup goes by that
  // name.
  info.min_timestamp = TW_TRY(row.text("min_timestamp"));
  return info;
}

}  // namespace tw::features::ext::sql
