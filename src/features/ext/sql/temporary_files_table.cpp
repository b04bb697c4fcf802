/*
 * Records, forgets and lists temporary files by path, one statement per call with its values bound
 * as parameters. Errors from the connection go back to the caller through TW_TRY.
 */
#include "features/ext/sql/temporary_files_table.h"

namespace tw::features::ext::sql {

using service::sql::Connection;
using service::sql::Query;

Result<void> temporary_files_insert(Connection& db, const TemporaryFileRecord& row) {
  Query q("INSERT OR REPLACE INTO temporary_files (path, job_id, run_id) VALUES (?, ?, ?)");
  q.bind(row.path).bind(row.job_id).bind(row.run_id);
  TW_TRY(db.execute(q));
  return {};
}

// SQLite counts a DELETE that matches no row as a success, so deleting a path twice is no error.
Result<void> temporary_files_delete(Connection& db, const std::string& path) {
  Query q("DELETE FROM temporary_files WHERE path = ?");
  q.bind(path);
  TW_TRY(db.execute(q));
  return {};
}

Result<std::vector<TemporaryFileRecord>> temporary_files_select_other_runs(
    Connection& db, const std::string& run_id) {
  Query q("SELECT path, job_id, run_id FROM temporary_files WHERE run_id <> ? ORDER BY path");
  q.bind(run_id);
  const auto rows = TW_TRY(db.fetch_all(q));
  std::vector<TemporaryFileRecord> out;
  out.reserve(rows.size());
  // The indexes 0, 1 and 2 follow the SELECT list above and the member order of
  // TemporaryFileRecord; change all three together.
  for (const auto& row : rows)
    out.push_back({TW_TRY(row.text(0)), TW_TRY(row.text(1)), TW_TRY(row.text(2))});
  return out;
}

}  // namespace tw::features::ext::sql
