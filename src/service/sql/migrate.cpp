/*
 * Brings a SQLite database up to date by running SQL scripts in the order given and recording each
 * in a bookkeeping table. A script's SHA-384 digest is taken when its migration object is built; a
 * run first loads the recorded rows, refuses to start if they do not fit the given list, then
 * compares digests for versions already recorded and executes the others. Script and record share
 * one transaction, so a version is recorded exactly when its script took effect. A failure ends
 * the run, but migrations committed before it stay.
 */
#include "service/sql/migrate.h"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <set>

namespace tw::service::sql {
namespace {

constexpr std::string_view kCreateBookkeeping = R"(CREATE TABLE IF NOT EXISTS _tw_migrations (
  version INTEGER PRIMARY KEY,
  description TEXT NOT NULL,
  installed_on TEXT NOT NULL DEFAULT (strftime('%Y-%m-%d %H:%M:%f', 'now')),
  success INTEGER NOT NULL,
  checksum BLOB NOT NULL,
  execution_time INTEGER NOT NULL
))";

Result<std::vector<std::uint8_t>> blob_of(const Row& row, std::size_t index) {
  if (const auto* b = std::get_if<std::vector<std::uint8_t>>(&row.at(index))) return *b;
  return fail(fmt::format("sql-migration-checksum-not-a-blob column={}", index));
}

// Runs `body` inside one transaction; a failure rolls it back.
template <class Body>
Result<void> in_transaction(Connection& c, Body body) {
  TW_TRY(c.execute_batch("BEGIN"));
  auto done = body();
  if (!done) {
    (void)c.execute_batch("ROLLBACK");
    return done;
  }
  // SQLite can leave the transaction open when COMMIT fails, for example when the database is
  // busy, so it is rolled back here too. The rollback's own result is dropped so that the caller
  // gets the first error.
  if (auto committed = c.execute_batch("COMMIT"); !committed) {
    (void)c.execute_batch("ROLLBACK");
    return committed;
  }
  return {};
}

}  // namespace

Sha384 sha384(std::string_view text) {
  Sha384 digest{};
  unsigned int size = 0;
  EVP_Digest(text.data(), text.size(), digest.data(), &size, EVP_sha384(), nullptr);
  return digest;
}

Migration Migration::apply(std::int64_t version, std::string description, std::string sql) {
  Migration m{version, std::move(description), MigrationDirection::kApply, std::move(sql), {}};
  // Hashes the member, because `sql` has been moved from by now.
  m.checksum = sha384(m.sql);
  return m;
}

Migration Migration::revert(std::int64_t version, std::string description, std::string sql) {
  Migration m{version, std::move(description), MigrationDirection::kRevert, std::move(sql), {}};
  m.checksum = sha384(m.sql);
  return m;
}

// Creates the table when absent, so a new database yields an empty list, and even this read needs
// a connection that can write.
Result<std::vector<AppliedMigration>> applied_migrations(Connection& c) {
  TW_TRY(c.execute_batch(kCreateBookkeeping));
  auto rows = TW_TRY(c.fetch_all(
      Query("SELECT version, description, installed_on, success, checksum, execution_time FROM "
            "_tw_migrations ORDER BY version")));
  std::vector<AppliedMigration> out;
  for (const auto& row : rows) {
    AppliedMigration a;
    a.version = TW_TRY(row.integer(0));
    a.description = TW_TRY(row.text(1));
    a.installed_on = TW_TRY(row.text(2));
    a.success = TW_TRY(row.boolean(3));
    a.checksum = TW_TRY(blob_of(row, 4));
    a.execution_time_ns = TW_TRY(row.integer(5));
    out.push_back(std::move(a));
  }
  return out;
}

Result<std::vector<std::int64_t>> run_migrations(Connection& c,
                                                 const std::vector<Migration>& migrations) {
  const auto applied = TW_TRY(applied_migrations(c));
  for (const auto& a : applied) {
    if (!a.success) {
      return fail(Error(fmt::format("migration {} is partially applied; fix and remove the row "
                                    "from the bookkeeping table",
                                    a.version),
                        kMigrationDirty));
    }
  }
  // Versions of both directions go in, so a recorded version is accepted even if only its revert
  // script is in the list.
  std::set<std::int64_t> known;
  for (const auto& m : migrations)
    known.insert(m.version);
  std::map<std::int64_t, const AppliedMigration*> by_version;
  for (const auto& a : applied) {
    if (!known.contains(a.version)) {
      return fail(Error(fmt::format("migration {} was previously applied but is missing in the "
                                    "resolved migrations",
                                    a.version),
                        kMigrationVersionUnknown));
    }
    // Points into `applied`, which must stay unchanged while the map is used.
    by_version[a.version] = &a;
  }

  std::vector<std::int64_t> ran;
  for (const auto& m : migrations) {
    if (m.direction != MigrationDirection::kApply) continue;
    if (auto it = by_version.find(m.version); it != by_version.end()) {
      const auto& recorded = it->second->checksum;
      // Lengths count too, and the digest covers the SQL text alone: an edited space in the script
      // is a mismatch, a new description is not.
      if (!std::ranges::equal(recorded, m.checksum)) {
        return fail(Error(
            fmt::format("migration {} was previously applied but has been modified", m.version),
            kMigrationChecksumMismatch));
      }
      continue;
    }
    const auto start = std::chrono::steady_clock::now();
    // The script runs inside an open transaction, so it must not contain a BEGIN of its own. A new
    // version listed twice fails at the second INSERT, on the primary key, and that second run is
    // rolled back.
    auto done = in_transaction(c, [&]() -> Result<void> {
      TW_TRY(c.execute_batch(m.sql));
      TW_TRY(c.execute(Query("INSERT INTO _tw_migrations (version, description, success, checksum, "
                             "execution_time) VALUES (?, ?, 1, ?, -1)")
                           .bind(m.version)
                           .bind(m.description)
                           .bind(std::vector<std::uint8_t>(m.checksum.begin(), m.checksum.end()))));
      return {};
    });
    if (!done) {
      return fail(
          std::move(done).error().context(fmt::format("while executing migration {}", m.version)));
    }
    const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(
                             std::chrono::steady_clock::now() - start)
                             .count();
    // Replaces the -1 after the commit, so the time includes it. If this update fails the run ends
    // with an error, yet the migration stays applied and the next run skips it.
    TW_TRY(c.execute(Query("UPDATE _tw_migrations SET execution_time = ? WHERE version = ?")
                         .bind(static_cast<std::int64_t>(elapsed))
                         .bind(m.version)));
    // Only versions executed now are returned: with 1 and 2 recorded and 1, 2, 3 given, the result
    // is {3}.
    ran.push_back(m.version);
  }
  return ran;
}

}  // namespace tw::service::sql
