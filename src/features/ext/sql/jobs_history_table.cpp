#include "features/ext/sql/jobs_history_table.h"

namespace tw::features::ext::sql {
namespace {

// Sizes are bound as signed 64-bit integers, as SQLite stores them; a size above 2^63 - 1
// cannot occur for a file.
std::int64_t stored_size(std::uint64_t size) {
  return static_cast<std::int64_t>(size);
}

std::optional<std::int64_t> stored_size(const std::optional<std::uint64_t>& size) {
  if (!size) return std::nullopt;
  return stored_size(*size);
}

}  // namespace

Result<void> jobs_history_upsert_row(service::sql::Connection& db, const JobEntity& row) {
  service::sql::Query upsert{std::string(kJobsHistoryUpsert)};
  upsert.bind(row.id)
      .bind(row.media_presets_global)
      .bind(row.media_presets_override)
      .bind(row.time_started)
      .bind(row.time_finished)
      .bind(row.status)
      .bind(row.error_details)
      .bind(row.extension_name)
      .bind(row.media_type)
      .bind(row.input_file_path)
      .bind(stored_size(row.input_file_size_bytes))
      .bind(row.output_file_path)
      .bind(stored_size(row.output_file_size_bytes));
  TW_TRY(db.execute(upsert));
  return {};
}

Result<void> jobs_history_upsert_rows(service::sql::Connection& db,
                                      const std::vector<JobEntity>& rows) {
  TW_TRY(db.execute_batch("BEGIN"));
  for (const JobEntity& row : rows) {
    if (auto written = jobs_history_upsert_row(db, row); !written) {
      db.execute_batch("ROLLBACK");
      return written;
    }
  }
  if (auto committed = db.execute_batch("COMMIT"); !committed) {
    // A failed COMMIT can leave the transaction open; never hand the connection back inside it.
    if (db.in_transaction()) db.execute_batch("ROLLBACK");
    return committed;
  }
  return {};
}

}  // namespace tw::features::ext::sql
