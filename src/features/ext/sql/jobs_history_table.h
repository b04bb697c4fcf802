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

#include "utils/error.h"

struct sqlite3;

namespace tw::features::ext::sql {

// Migration version 1 of the extensions database, registered before the debug traces' version 2.
// Stored databases record a checksum of these texts: they are exact to the byte, the column
// alignment included, and end without a line break.
inline constexpr std::string_view kCreateJobsHistoryTableDescription = "create_jobs_history_table";
inline constexpr std::string_view kCreateJobsHistoryTable =
    R"(CREATE TABLE IF NOT EXISTS jobs_history
(
  id                     TEXT      NOT NULL PRIMARY KEY,

  media_presets_global   TEXT      NOT NULL,
  media_presets_override TEXT,

  time_started           TIMESTAMP NOT NULL,
  time_finished          TIMESTAMP NOT NULL,

  status                 TEXT      NOT NULL,
  error_details          TEXT,

  extension_name           TEXT      NOT NULL,
  media_type             TEXT      NOT NULL,

  input_file_path        TEXT      NOT NULL,
  input_file_size_bytes  INTEGER   NOT NULL,

  output_file_path       TEXT,
  output_file_size_bytes INTEGER
);

CREATE INDEX IF NOT EXISTS idx_jobs_history_time_started ON jobs_history (time_started);
CREATE INDEX IF NOT EXISTS idx_jobs_history_time_finished ON jobs_history (time_finished);
CREATE INDEX IF NOT EXISTS idx_jobs_history_status ON jobs_history (status);
CREATE INDEX IF NOT EXISTS idx_jobs_history_extension_name ON jobs_history (extension_name);
CREATE INDEX IF NOT EXISTS idx_jobs_history_media_type ON jobs_history (media_type);)";

inline constexpr std::string_view kCreateJobsHistoryTableRevertDescription =
    "create_jobs_history_table_revert";
inline constexpr std::string_view kCreateJobsHistoryTableRevert =
    R"(DROP INDEX IF EXISTS idx_jobs_history_time_started;
DROP INDEX IF EXISTS idx_jobs_history_time_finished;
DROP INDEX IF EXISTS idx_jobs_history_status;
DROP INDEX IF EXISTS idx_jobs_history_extension_name;
DROP INDEX IF EXISTS idx_jobs_history_media_type;

DROP TABLE IF EXISTS jobs_history;)";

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

Result<void> jobs_history_upsert_row(sqlite3* db, const JobEntity& row);

}  // namespace tw::features::ext::sql
