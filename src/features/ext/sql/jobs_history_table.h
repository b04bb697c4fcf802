// The table `jobs_history` of the extensions database: its migration texts (version 1), the row
// record JobEntity in column order, and the upsert of one row.
//
// The upsert runs on one connection and blocks; the pool runs it on its blocking thread
// (features/ext/engine/jobs_history.h holds the writer that a finished job calls).
//
//   JobEntity row{.id = "job-1", .status = "success", ...};
//   TW_TRY(jobs_history_upsert_row(db, row));
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "features/ext/sql/jobs_history_migration.h"
#include "service/sql/connection.h"
#include "utils/error.h"

namespace tw::features::ext::sql {

// Runs directly on a connection, without a transaction of its own; a second row for an id
// replaces the first.
inline constexpr std::string_view kJobsHistoryUpsert = R"(-- @formatter:off
INSERT INTO jobs_history (
  id,
  media_presets_global,
  media_presets_override,
  time_started,
  time_finished,
  status,
  error_details,
  extension_name,
  media_type,
  input_file_path,
  input_file_size_bytes,
  output_file_path,
  output_file_size_bytes
)
VALUES
  (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)
ON CONFLICT (id) DO UPDATE SET
  media_presets_global   = EXCLUDED.media_presets_global,
  media_presets_override = EXCLUDED.media_presets_override,
  time_started           = EXCLUDED.time_started,
  time_finished          = EXCLUDED.time_finished,
  status                 = EXCLUDED.status,
  error_details          = EXCLUDED.error_details,
  extension_name           = EXCLUDED.extension_name,
  media_type             = EXCLUDED.media_type,
  input_file_path        = EXCLUDED.input_file_path,
  input_file_size_bytes  = EXCLUDED.input_file_size_bytes,
  output_file_path       = EXCLUDED.output_file_path,
  output_file_size_bytes = EXCLUDED.output_file_size_bytes;
-- @formatter:on)";

// One row, members in column order (also the order the upsert binds them).
struct JobEntity {
  std::string id;
  std::string media_presets_global;
  std::optional<std::string> media_presets_override;
  std::string time_started;
  std::string time_finished;
  std::string status;
  std::optional<std::string> error_details;
  std::string extension_name;
  std::string media_type;
  std::string input_file_path;
  std::uint64_t input_file_size_bytes = 0;
  std::optional<std::string> output_file_path;
  std::optional<std::uint64_t> output_file_size_bytes;
  bool operator==(const JobEntity&) const = default;
};

Result<void> jobs_history_upsert_row(service::sql::Connection& db, const JobEntity& row);
// Every row in one transaction: all of them or, on a failure, none.
Result<void> jobs_history_upsert_rows(service::sql::Connection& db,
                                      const std::vector<JobEntity>& rows);

}  // namespace tw::features::ext::sql
