// The temporary files the engine places outside the program's own folders (a copy on its way into
// a user's output folder): migration version 3 of the extensions database and its statements.
// A row is written before its file is created and deleted once the file has been renamed into
// place or removed, so that a start after a crash removes exactly the files the program made.
//
//   TW_TRY(temporary_files_insert(c, {.path = temp, .job_id = job.id, .run_id = run}));
//   ...                                   // create, copy, rename
//   TW_TRY(temporary_files_delete(c, temp));
#pragma once

#include "service/sql/connection.h"
#include "utils/error.h"

#include <string>
#include <string_view>
#include <vector>

namespace tw::features::ext::sql {

// Stored databases record a checksum of these texts: they are exact to the byte.
inline constexpr std::string_view kCreateTemporaryFilesTableDescription =
    "create_temporary_files_table";
inline constexpr std::string_view kCreateTemporaryFilesTable =
    R"(CREATE TABLE IF NOT EXISTS temporary_files
(
  path   TEXT NOT NULL PRIMARY KEY,
  job_id TEXT NOT NULL,
  run_id TEXT NOT NULL
);)";
inline constexpr std::string_view kCreateTemporaryFilesTableRevertDescription =
    "create_temporary_files_table_revert";
inline constexpr std::string_view kCreateTemporaryFilesTableRevert =
    "DROP TABLE IF EXISTS temporary_files;";

struct TemporaryFileRecord {
  std::string path;
  std::string job_id;
  // The run of the program that made the file.
  std::string run_id;
  bool operator==(const TemporaryFileRecord&) const = default;
};

// A row of the same path is replaced.
Result<void> temporary_files_insert(service::sql::Connection& db, const TemporaryFileRecord& row);
Result<void> temporary_files_delete(service::sql::Connection& db, const std::string& path);
// The rows that runs other than `run_id` wrote, in path order.
Result<std::vector<TemporaryFileRecord>> temporary_files_select_other_runs(
    service::sql::Connection& db, const std::string& run_id);

}  // namespace tw::features::ext::sql
