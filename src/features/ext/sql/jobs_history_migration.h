// Migration version 1 of the extensions database: the texts that create and drop `jobs_history`.
//
// Apart from the table's row record so that code needing only the schema (the database's
// migration list, tests that create the tables) does not take the record with it.
//
//   auto m = service::sql::Migration::apply(1, std::string(kCreateJobsHistoryTableDescription),
//                                           std::string(kCreateJobsHistoryTable));
#pragma once

#include <string_view>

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

}  // namespace tw::features::ext::sql
