// Versioned migrations with a bookkeeping table of what was applied.
//
// A migration is a version, a description, a direction (apply or revert) and an SQL text; its
// checksum is the SHA-384 digest of that text. `run_migrations` keeps one row per applied version
// in "_tw_migrations" (description, time installed, success flag, checksum, execution time in
// nanoseconds) and, on every run: refuses a version recorded as not successful, refuses an
// applied version that the list does not know, refuses an applied version whose recorded checksum
// differs from its text's digest, and applies every missing version in list order, each in one
// transaction together with its bookkeeping row. Revert records are never run; they only count as
// known versions. The run blocks: callers hand it to the blocking pool with a connection.
//
//   std::vector<Migration> list = {Migration::apply(1, "create_jobs", kCreateJobs)};
//   auto applied = TW_TRY(run_migrations(connection, list));   // {1} on a fresh file, {} after
#pragma once

#include "service/sql/connection.h"
#include "utils/error.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tw::service::sql {

// The migration failures that mean the stored schema is damaged, and the one that means a newer
// program wrote the file.
inline constexpr ErrorKind kMigrationDirty{"sql-migration-dirty"};
inline constexpr ErrorKind kMigrationChecksumMismatch{"sql-migration-checksum-mismatch"};
inline constexpr ErrorKind kMigrationVersionUnknown{"sql-migration-version-unknown"};

inline constexpr std::string_view kMigrationsTable = "_tw_migrations";

using Sha384 = std::array<std::uint8_t, 48>;
Sha384 sha384(std::string_view text);

enum class MigrationDirection { kApply, kRevert };

struct Migration {
  std::int64_t version = 0;
  std::string description;
  MigrationDirection direction = MigrationDirection::kApply;
  std::string sql;
  Sha384 checksum{};

  static Migration apply(std::int64_t version, std::string description, std::string sql);
  static Migration revert(std::int64_t version, std::string description, std::string sql);
};

// One bookkeeping row.
struct AppliedMigration {
  std::int64_t version = 0;
  std::string description;
  std::string installed_on;
  bool success = false;
  std::vector<std::uint8_t> checksum;
  std::int64_t execution_time_ns = 0;
};

// The versions applied by this run, in order.
Result<std::vector<std::int64_t>> run_migrations(Connection& connection,
                                                 const std::vector<Migration>& migrations);
// The bookkeeping rows in version order (the table is created when missing).
Result<std::vector<AppliedMigration>> applied_migrations(Connection& connection);

}  // namespace tw::service::sql
