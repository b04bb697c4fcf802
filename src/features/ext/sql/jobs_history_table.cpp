#include "features/ext/sql/jobs_history_table.h"

#include <sqlite3.h>

#include "service/sql/connection.h"

namespace tw::features::ext::sql {
namespace {

using service::sql::sqlite_error;

struct Finalize {
  sqlite3_stmt* stmt = nullptr;
  ~Finalize() { sqlite3_finalize(stmt); }
};

int bind_text(sqlite3_stmt* stmt, int index, const std::optional<std::string>& text) {
  if (!text) return sqlite3_bind_null(stmt, index);
  return sqlite3_bind_text(stmt, index, text->data(), static_cast<int>(text->size()),
                           SQLITE_TRANSIENT);
}

// Sizes are bound as signed 64-bit integers, as SQLite stores them; a size above 2^63 - 1
// cannot occur for a file.
int bind_size(sqlite3_stmt* stmt, int index, const std::optional<std::uint64_t>& size) {
  if (!size) return sqlite3_bind_null(stmt, index);
  return sqlite3_bind_int64(stmt, index, static_cast<sqlite3_int64>(*size));
}

}  // namespace

Result<void> jobs_history_upsert_row(sqlite3* db, const JobEntity& row) {
  Finalize s;
  int rc = sqlite3_prepare_v2(db, kJobsHistoryUpsert.data(),
                              static_cast<int>(kJobsHistoryUpsert.size()), &s.stmt, nullptr);
  if (rc != SQLITE_OK) return fail(sqlite_error(db, rc));
  const int results[] = {
      bind_text(s.stmt, 1, row.id),
      bind_text(s.stmt, 2, row.media_presets_global),
      bind_text(s.stmt, 3, row.media_presets_override),
      bind_text(s.stmt, 4, row.time_started),
      bind_text(s.stmt, 5, row.time_finished),
      bind_text(s.stmt, 6, row.status),
      bind_text(s.stmt, 7, row.error_details),
      bind_text(s.stmt, 8, row.extension_name),
      bind_text(s.stmt, 9, row.media_type),
      bind_text(s.stmt, 10, row.input_file_path),
      bind_size(s.stmt, 11, row.input_file_size_bytes),
      bind_text(s.stmt, 12, row.output_file_path),
      bind_size(s.stmt, 13, row.output_file_size_bytes),
  };
  for (int r : results) {
    if (r != SQLITE_OK) return fail(sqlite_error(db, r));
  }
  rc = sqlite3_step(s.stmt);
  if (rc != SQLITE_DONE) return fail(sqlite_error(db, rc));
  return {};
}

}  // namespace tw::features::ext::sql
