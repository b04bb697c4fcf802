/*
 * Opens, damages and reopens real encrypted database files in a temporary folder, with the key
 * kept in an in-memory credential store. The `Database` objects of one test mostly describe the
 * same path, so what one leaves on disk is what the next one finds. A pool exists only after a
 * successful open, so each test goes through open, query and close in that order. Damage is made
 * through the pool's own SQL or a raw `sqlite3` handle, and the following open is judged by its
 * error chain, by the reports recorded meanwhile and by the files left in the folder.
 */
#include "features/ext/sql/database.h"

#include "features/analytics/report.h"
#include "features/ext/sql/jobs_history_migration.h"
#include "features/ext/sql/trace_database.h"
#include "lib/runtime/block_on.h"
#include "platform/credentials/memory_credential_store.h"
#include "service/sql/test_support.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include <atomic>
#include <fstream>
#include <future>
#include <iterator>
#include <latch>
#include <set>
#include <thread>

namespace tw::features::ext::sql {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using analytics::ScopedRecordingReports;
using platform::credentials::MemoryCredentialStore;
using runtime::block_on;
using service::sql::Query;
using service::sql::testing::TempDir;

// Serves as the file stem and as the last word of several error texts, which is why the expected
// messages below are built as a key, a space and this name.
constexpr char kName[] = "0b6c3f2e-ext";

// Directory iteration has no fixed order, so the names pass through a set and come back sorted; a
// test can then compare them with a literal list.
std::vector<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir))
    names.insert(e.path().filename().string());
  return {names.begin(), names.end()};
}

// Each test gets a new fixture, hence a new folder, store and key. Members are destroyed in
// reverse order, so both thread pools finish before the key holder and the folder go away.
class ExtDatabaseTest : public ::testing::Test {
 protected:
  // SQLite creates a missing file but not a missing directory, so the folder has to exist before
  // the first open.
  ExtDatabaseTest() { fs::create_directories(folder_); }

  // Only describes the database; the file is opened later by `init_with_key`. The busy timeout is
  // overwritten even when the caller passes settings, so a lock conflict shows up at once as an
  // error instead of a wait.
  Database database(DatabaseSettings settings = {}) {
    settings.busy_timeout = std::chrono::milliseconds(0);
    return Database(kName, path(), extensions_database_migrations(), holder_, false,
                    blocking_.get_executor(), {}, std::move(settings));
  }
  std::string path() const { return (folder_ / (std::string(kName) + ".db")).string(); }
  // Dereferences the result unchecked, so call it only while the store can deliver a valid key.
  // Tests that break the store use `database_init_with_recreate`, which fetches the key itself.
  std::string key() {
    return *block_on(callers_.get_executor(), service::sql::database_encryption_key(holder_));
  }
  // Blocks the test thread until the task ends, so a task that waits for a second one must not be
  // started this way; those tests start futures on `callers_` instead.
  template <class T>
  T run(asio::awaitable<T> task) {
    return block_on(callers_.get_executor(), std::move(task));
  }
  // Returns the first column of every row in query order, with "?" where there is no text value.
  // Needs an installed pool, so call it between a successful open and `close_pool`.
  std::vector<std::string> column(const Database& db, const std::string& sql) {
    auto pool = ext_sql_get_pool(db);
    EXPECT_TRUE(pool) << pool.error().full_text();
    auto rows = run((*pool)->fetch_all(Query(sql)));
    EXPECT_TRUE(rows) << rows.error().full_text();
    std::vector<std::string> out;
    for (const auto& r : *rows)
      out.push_back(r.text(0).value_or("?"));
    return out;
  }
  // A failed read gives an empty list, which the callers' size checks then reject.
  std::vector<service::sql::AppliedMigration> bookkeeping(const Database& db) {
    auto pool = *ext_sql_get_pool(db);
    auto rows = run(pool->run<std::vector<service::sql::AppliedMigration>>(
        [](service::sql::Connection& c) { return service::sql::applied_migrations(c); }));
    EXPECT_TRUE(rows);
    return rows.value_or(std::vector<service::sql::AppliedMigration>{});
  }
  // Runs a full open first, so the bookkeeping rows exist before the statement changes them, and
  // closes afterwards so that the next open meets the changed file. The ASSERT macros require a
  // void function and return from this helper only, not from the calling test.
  void tamper(const std::string& sql) {
    auto db = database();
    ASSERT_TRUE(run(init_with_key(db, key())));
    ASSERT_TRUE(run((*ext_sql_get_pool(db))->execute(Query(sql))));
    ASSERT_TRUE(run(close_pool(db)));
  }

  TempDir dir_{"extdb"};
  fs::path folder_ = dir_.path() / "databases_sqlite";
  std::shared_ptr<MemoryCredentialStore> store_ = std::make_shared<MemoryCredentialStore>();
  service::sql::DatabaseEncryptionKey holder_{store_};
  asio::thread_pool callers_{4};
  // Bodies given to `pool->run` occupy these threads while they block. The WAL test has three
  // bodies waiting for each other, so fewer than three threads would hang it.
  asio::thread_pool blocking_{3};
};

// An applied migration's checksum is stored in the user's file and compared on the next open, so
// editing a text that is already in use makes existing files fail. The byte counts are the fixed
// part here; the checksum is computed from the same text and follows any edit.
TEST(ExtMigrationsTest, SixRecordsWithExactTexts) {
  const auto m = extensions_database_migrations();
  ASSERT_EQ(m.size(), 6u);
  struct Expect {
    std::int64_t version;
    const char* description;
    service::sql::MigrationDirection direction;
    std::size_t bytes;
  };
  using enum service::sql::MigrationDirection;
  // Apply and revert alternate, so the apply text of version v sits at index 2(v - 1): version 2
  // is at index 2 and its revert at 3. The line-break checks after the loop index by this order.
  const Expect expected[] = {{1, "create_jobs_history_table", kApply, 1031},
                             {1, "create_jobs_history_table_revert", kRevert, 290},
                             {2, "create_debug_traces_table", kApply, 859},
                             {2, "create_debug_traces_table_revert", kRevert, 299},
                             {3, "create_temporary_files_table", kApply, 130},
                             {3, "create_temporary_files_table_revert", kRevert, 37}};
  for (std::size_t i = 0; i < m.size(); ++i) {
    EXPECT_EQ(m[i].version, expected[i].version);
    EXPECT_EQ(m[i].description, expected[i].description);
    EXPECT_EQ(m[i].direction, expected[i].direction);
    EXPECT_EQ(m[i].sql.size(), expected[i].bytes) << m[i].description;
    EXPECT_EQ(m[i].checksum, service::sql::sha384(m[i].sql));
  }
  // Only version 2's apply text ends with a line break.
  EXPECT_EQ(m[2].sql.back(), '\n');
  EXPECT_NE(m[0].sql.back(), '\n');
  EXPECT_NE(m[1].sql.back(), '\n');
  EXPECT_NE(m[3].sql.back(), '\n');
  EXPECT_NE(m[4].sql.back(), '\n');
}

TEST_F(ExtDatabaseTest, AFreshFileGetsBothTablesTheirIndexesAndBookkeeping) {
  auto db = database();
  // Before the first open the slot is empty, and the error names the database that was asked for.
  auto before = ext_sql_get_pool(db);
  ASSERT_FALSE(before);
  EXPECT_EQ(before.error().full_text(), std::string("sql-database-pool-not-initialized ") + kName);

  ScopedRecordingReports reports;
  auto opened = run(init_with_key(db, key()));
  ASSERT_TRUE(opened) << opened.error().full_text();
  EXPECT_EQ(
      column(db, "SELECT name FROM pragma_table_info('jobs_history')"),
      (std::vector<std::string>{
          "id", "media_presets_global", "media_presets_override", "time_started", "time_finished",
          "status", "error_details", "extension_name", "media_type", "input_file_path",
          "input_file_size_bytes", "output_file_path", "output_file_size_bytes"}));
  EXPECT_EQ(column(db, "SELECT name FROM pragma_table_info('debug_traces')"),
            (std::vector<std::string>{"id", "timestamp", "job_id", "input_file_path",
                                      "extension_name", "event"}));
  EXPECT_EQ(column(db, "SELECT name FROM pragma_table_info('temporary_files')"),
            (std::vector<std::string>{"path", "job_id", "run_id"}));
  // Indexes that SQLite makes itself for PRIMARY KEY and UNIQUE constraints have a NULL `sql`, so
  // this filter leaves only those the migrations create.
  EXPECT_EQ(column(db,
                   "SELECT name FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL "
                   "ORDER BY name"),
            (std::vector<std::string>{
                "idx_debug_traces_event_json_severity", "idx_debug_traces_event_json_type",
                "idx_debug_traces_extension_name", "idx_debug_traces_job_id",
                "idx_debug_traces_job_timestamp_id", "idx_debug_traces_timestamp",
                "idx_jobs_history_extension_name", "idx_jobs_history_media_type",
                "idx_jobs_history_status", "idx_jobs_history_time_finished",
                "idx_jobs_history_time_started"}));
  // SQLite uses an expression index only when the query contains the same expression, so the
  // stored text matters as much as the index's existence.
  EXPECT_EQ(column(db,
                   "SELECT sql FROM sqlite_master WHERE name = "
                   "'idx_debug_traces_event_json_type'"),
            (std::vector<std::string>{"CREATE INDEX idx_debug_traces_event_json_type ON "
                                      "debug_traces (json_extract(event, '$.type'))"}));
  EXPECT_EQ(column(db, "PRAGMA journal_mode"), (std::vector<std::string>{"wal"}));

  // Six records are passed in but three rows result: the revert records are not run or noted by an
  // open.
  const auto rows = bookkeeping(db);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].version, 1);
  EXPECT_EQ(rows[0].description, "create_jobs_history_table");
  EXPECT_EQ(rows[1].description, "create_debug_traces_table");
  EXPECT_EQ(rows[2].description, "create_temporary_files_table");
  EXPECT_TRUE(rows[0].success && rows[1].success && rows[2].success);
  EXPECT_TRUE(reports.keys().empty());

  // The file is encrypted: no plaintext SQLite header.
  std::ifstream in(path(), std::ios::binary);
  // The header is 15 characters and a NUL, so the comparison string is built with an explicit
  // length; without it the NUL would be dropped.
  std::string head(16, '\0');
  in.read(head.data(), 16);
  EXPECT_NE(head, std::string("SQLite format 3\0", 16));
}

TEST_F(ExtDatabaseTest, ReopeningAppliesNothing) {
  auto first = database();
  ASSERT_TRUE(run(init_with_key(first, key())));
  const auto before = bookkeeping(first);
  ASSERT_TRUE(run(close_pool(first)));

  auto second = database();
  ASSERT_TRUE(run(init_with_key(second, key())));
  // The start-up check's larger page cache went back to the default with the check.
  EXPECT_EQ(column(second, "SELECT CAST(cache_size AS TEXT) FROM pragma_cache_size()"),
            (std::vector<std::string>{"-2000"}));
  // A row count of three would also result from deleting and reapplying, so the install time and
  // duration are compared with those of the first open.
  const auto after = bookkeeping(second);
  ASSERT_EQ(after.size(), 3u);
  for (std::size_t i = 0; i < after.size(); ++i) {
    EXPECT_EQ(after[i].installed_on, before[i].installed_on);
    EXPECT_EQ(after[i].execution_time_ns, before[i].execution_time_ns);
  }
}

TEST_F(ExtDatabaseTest, ChangedNewerOrHalfAppliedBookkeepingFailsTheOpen) {
  // `zeroblob(48)` has the length of a SHA-384 digest, so the row is well formed and only its
  // value disagrees. Version 4 lies beyond the three known versions and therefore finds no match.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"UPDATE _tw_migrations SET checksum = zeroblob(48) WHERE version = 1",
       "migration 1 was previously applied but has been modified"},
      {"INSERT INTO _tw_migrations (version, description, success, checksum, execution_time) "
       "VALUES (4, 'later', 1, zeroblob(48), 0)",
       "migration 4 was previously applied but is missing in the resolved migrations"},
      {"UPDATE _tw_migrations SET success = 0 WHERE version = 2",
       "migration 2 is partially applied; fix and remove the row from the bookkeeping table"},
  };
  // The folder is emptied each round; otherwise the second case would start from the file the
  // first one had already spoiled, and `tamper` could not open it.
  for (const auto& [sql, cause] : cases) {
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    tamper(sql);
    auto db = database();
    auto r = run(init_with_key(db, key()));
    ASSERT_FALSE(r) << sql;
    EXPECT_EQ(
        r.error().chain(),
        (std::vector<std::string>{std::string("sql-database-init-apply-migrations-failed ") + kName,
                                  "db-init-apply-migrations-new-migrator-run", cause}));
    EXPECT_FALSE(ext_sql_get_pool(db));  // the slot keeps what it held
  }
}

TEST_F(ExtDatabaseTest, ATamperedChecksumIsRecoveredOnceWithTheOldFileKeptAside) {
  tamper("UPDATE _tw_migrations SET checksum = zeroblob(48) WHERE version = 2");
  {
    // The plain open reports the mismatch and leaves it there; only `database_init_with_recreate`
    // below goes on to replace the file.
    auto db = database();
    ASSERT_FALSE(run(init_with_key(db, key())));
  }
  ScopedRecordingReports reports;
  auto db = database();
  auto r = run(database_init_with_recreate(db));
  ASSERT_TRUE(r) << r.error().full_text();
  ASSERT_EQ(reports.keys(), (std::vector<std::string>{"sql-database-init-recreate-before-retry"}));
  // The report carries the first attempt's error, which the caller would otherwise never see
  // because the call as a whole succeeds.
  EXPECT_EQ(reports.reports()[0].causes.front(),
            std::string("sql-database-init-apply-migrations-failed ") + kName);
  EXPECT_EQ(bookkeeping(db).size(), 3u);
  // The set-aside file stays in the same folder under the old name plus ".corrupt-" and a varying
  // ending, so only the prefix is compared.
  bool kept = false;
  for (const auto& name : names_in(folder_))
    kept = kept || name.starts_with(std::string(kName) + ".db.corrupt-");
  EXPECT_TRUE(kept);
}

// The outer error is the same as for a changed checksum, which does lead to a new file, so the
// choice depends on the cause beneath it. The first attempt's error comes back as it is, with no
// report and no retry.
TEST_F(ExtDatabaseTest, AFileOfANewerProgramIsNeitherRecreatedNorMoved) {
  tamper(
      "INSERT INTO _tw_migrations (version, description, success, checksum, execution_time) "
      "VALUES (4, 'later', 1, zeroblob(48), 0)");
  ScopedRecordingReports reports;
  auto db = database();
  auto r = run(database_init_with_recreate(db));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), std::string("sql-database-init-apply-migrations-failed ") + kName);
  EXPECT_TRUE(reports.keys().empty());
  for (const auto& name : names_in(folder_))
    EXPECT_EQ(name.find(".corrupt-"), std::string::npos) << name;
}

TEST_F(ExtDatabaseTest, AFileOfAnotherKeyIsReplacedAndARetryFailureNamesTheDatabase) {
  {
    sqlite3* raw = nullptr;
    sqlite3_open_v2(path().c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    const std::string other(64, 'o');
    // The key must be set before the first statement. The CREATE TABLE then makes SQLite write an
    // encrypted page; an empty file would open under any key and prove nothing.
    sqlite3_key_v2(raw, "main", other.data(), static_cast<int>(other.size()));
    sqlite3_exec(raw, "CREATE TABLE t (v);", nullptr, nullptr, nullptr);
    sqlite3_close(raw);
  }
  {
    ScopedRecordingReports reports;
    auto db = database();
    auto first = run(init_with_key(db, key()));
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().chain()[0], "sql-database-init-open-pool");
    EXPECT_EQ(first.error().chain()[1], "sql-sqlite-connect");
    ASSERT_TRUE(run(database_init_with_recreate(db)));
    EXPECT_EQ(reports.keys(),
              (std::vector<std::string>{"sql-database-init-recreate-before-retry"}));
  }
  // An integrity text that never reads "ok": one recreate, then the retry's failure.
  DatabaseSettings damaged;
  // The query returns a constant, so a new file cannot cure it. This shows that recreation happens
  // once and does not loop.
  damaged.integrity_query = "SELECT 'row 7 missing from index'";
  ScopedRecordingReports reports;
  auto db = database(damaged);
  auto r = run(database_init_with_recreate(db));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().chain(), (std::vector<std::string>{
                                   std::string("sql-database-init-retry-failed ") + kName,
                                   std::string("sql-database-init-check-integrity-failed ") + kName,
                                   "sqlite-integrity-check-failed: row 7 missing from index"}));
  EXPECT_EQ(reports.keys(), (std::vector<std::string>{"sql-database-init-recreate-before-retry"}));
}

// Ten connections in use at once, over a file keyed with the text before and over one this open
// creates: the key is derived once for each file, and the older file keeps its rows.
TEST_F(ExtDatabaseTest, TenPooledConnectionsDeriveTheKeyOnce) {
  const std::string before = (folder_ / "before.db").string();
  {
    sqlite3* raw = nullptr;
    sqlite3_open_v2(before.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    // The raw handle is given the key as text, the same string the holder supplies, so the file
    // must open with the key `Database` derives from it.
    const std::string text = key();
    sqlite3_key_v2(raw, "main", text.data(), static_cast<int>(text.size()));
    ASSERT_EQ(sqlite3_exec(raw, "CREATE TABLE t (v TEXT); INSERT INTO t VALUES ('kept');", nullptr,
                           nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(raw);
  }
  for (const auto& file : {before, (folder_ / "new.db").string()}) {
    SCOPED_TRACE(file);
    // All ten bodies block at the same time, each on its own thread; with the fixture's three
    // threads the count would never reach ten.
    asio::thread_pool blocking(10);
    Database db(kName, file, extensions_database_migrations(), holder_, false,
                blocking.get_executor());
    // Prepares the key ahead of the open. The count of one further down covers this call, the open
    // and all ten connections together.
    ASSERT_TRUE(run(prepare_key(db)));
    auto opened = run(init_with_key(db, key()));
    ASSERT_TRUE(opened) << opened.error().full_text();
    auto pool = *ext_sql_get_pool(db);
    std::atomic<int> arrived{0};
    std::vector<std::future<Result<std::string>>> held;
    for (int i = 0; i < 10; ++i) {
      // Started without waiting: `run` would block on the first body, which cannot end until the
      // other nine have arrived.
      held.push_back(service::sql::testing::start_on(
          callers_, pool->run<std::string>([&arrived](service::sql::Connection& c) {
            // Each body keeps its connection until all ten are open.
            arrived.fetch_add(1);
            while (arrived.load() < 10)
              std::this_thread::yield();
            return c.fetch_one(Query("SELECT count(*) FROM jobs_history"))->text(0).value_or("");
          })));
    }
    // Every future is collected before the round ends, because the bodies refer to `arrived` on
    // this stack frame.
    for (auto& h : held) {
      auto r = h.get();
      EXPECT_TRUE(r) << r.error().full_text();
    }
    EXPECT_EQ(pool->size(), 10u);
    EXPECT_EQ(db.file_key().derivations(), 1u);
    // Only the older file has table `t`; its row survives next to the tables that the migrations
    // added.
    if (file == before) {
      EXPECT_EQ(column(db, "SELECT v FROM t"), std::vector<std::string>{"kept"});
    }
    ASSERT_TRUE(run(close_pool(db)));
  }
}

TEST_F(ExtDatabaseTest, AStoredKeyOfSixtyThreeCharactersTouchesNothing) {
  // These bytes are no database, so an attempt to open them would fail and could lead to a
  // replacement. The key is refused first, which is why the file keeps its name and content.
  std::ofstream(path()) << std::string(4096, 'g');
  // Stored before anything asks `holder_` for a key, so this short value is the one it reads.
  store_->put("database-encryption-key", std::string(63, 'k'));
  ScopedRecordingReports reports;
  auto db = database();
  EXPECT_FALSE(run(prepare_key(db)));
  auto r = run(database_init_with_recreate(db));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "sql-database-init-encryption-key");
  EXPECT_TRUE(reports.keys().empty());
  EXPECT_EQ(db.file_key().derivations(), 0u);
  EXPECT_EQ(names_in(folder_), (std::vector<std::string>{std::string(kName) + ".db"}));
  std::ifstream in(path(), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), std::string(4096, 'g'));
}

TEST_F(ExtDatabaseTest, IntegrityOkInCapitalsPassesAndNoKeyMeansNoAttempt) {
  DatabaseSettings capitals;
  capitals.integrity_query = "SELECT 'OK'";
  auto db = database(capitals);
  EXPECT_TRUE(run(init_with_key(db, key())));

  // The key was needed for the open above, so reads start failing only now. A second holder is
  // used because `holder_` has already delivered its key.
  store_->fail_reads("keyring locked");
  service::sql::DatabaseEncryptionKey locked(store_);
  Database without_key(kName, (folder_ / "other.db").string(), extensions_database_migrations(),
                       locked, false, blocking_.get_executor());
  auto r = run(database_init_with_recreate(without_key));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "sql-database-init-encryption-key");
  // The key is fetched before the path is touched, so not even an empty file appears.
  EXPECT_FALSE(fs::exists(folder_ / "other.db"));
}

TEST_F(ExtDatabaseTest, ASecondOpenReplacesThePoolAndClosesTheOldOne) {
  auto db = database();
  ASSERT_TRUE(run(init_with_key(db, key())));
  // Holding on to the first pool lets the test show that replacement closes it: a caller with an
  // old handle gets `kPoolClosed` rather than a second live pool on the file.
  auto old_pool = *ext_sql_get_pool(db);
  ASSERT_TRUE(run(init_with_key(db, key())));
  auto new_pool = *ext_sql_get_pool(db);
  EXPECT_NE(old_pool, new_pool);
  auto through_old = run(old_pool->fetch_one(Query("SELECT 1")));
  ASSERT_FALSE(through_old);
  EXPECT_TRUE(through_old.error().is(service::sql::kPoolClosed));
  EXPECT_TRUE(run(new_pool->fetch_one(Query("SELECT 1"))));

  ASSERT_TRUE(run(close_pool(db)));
  EXPECT_FALSE(ext_sql_get_pool(db));
  EXPECT_TRUE(new_pool->is_closed());
}

TEST_F(ExtDatabaseTest, TheTraceStoreWritesThroughTheInstalledPool) {
  auto db = database();
  // Created before any pool exists and used again after the open, which works because the pool is
  // looked up when traces are written, not here.
  auto traces = ext_sql_trace_database(db);
  ScopedRecordingReports reports;
  std::vector<Result<DebugTrace>> batch;
  batch.push_back(DebugTrace{"debug_trace_abcdefgh", "2026-01-01 00:00:00.000", "j1", "/in.mp4",
                             std::nullopt, R"({"type":"FileAdded"})"});
  run(engine::debug_trace_insert(traces, batch));
  run(engine::debug_trace_flush(traces));
  // The failed write surfaces as a report, not as a result the caller has to check; the causes
  // lead down to the missing pool.
  ASSERT_EQ(reports.keys(), (std::vector<std::string>{"ext-engine-upsert-traces-error-upsert"}));
  EXPECT_EQ(reports.reports()[0].causes,
            (std::vector<std::string>{"debug-trace-insert-pool",
                                      std::string("sql-database-pool-not-initialized ") + kName}));

  ASSERT_TRUE(run(init_with_key(db, key())));
  // The same trace goes in a second time, after the write that failed, and the table must still
  // end up with exactly one row.
  run(engine::debug_trace_insert(traces, batch));
  run(engine::debug_trace_flush(traces));
  EXPECT_EQ(column(db, "SELECT job_id FROM debug_traces"), (std::vector<std::string>{"j1"}));
}

// The checkpoint setting is per connection: a pooled connection opened without it folds the WAL
// back every 1,000 pages, and the trace writer's commits rewrite the same pages ten times as often.
TEST_F(ExtDatabaseTest, EveryPooledConnectionKeepsTheLongerWal) {
  auto db = database();
  ASSERT_TRUE(run(init_with_key(db, key())));
  auto pool = *ext_sql_get_pool(db);
  // Three bodies that wait for each other hold three distinct connections at once.
  std::latch all_held(3);
  std::vector<std::future<Result<std::int64_t>>> seen;
  for (int i = 0; i < 3; ++i) {
    seen.push_back(asio::co_spawn(callers_,
                                  pool->run<std::int64_t>([&](service::sql::Connection& c) {
                                    all_held.arrive_and_wait();
                                    auto row = c.fetch_one(Query("PRAGMA wal_autocheckpoint"));
                                    // The lambda's return type is deduced, so this branch spells
                                    // out the `Result` type to match the one returned by
                                    // `integer(0)`.
                                    if (!row) return Result<std::int64_t>(fail(row.error()));
                                    return row->integer(0);
                                  }),
                                  asio::use_future));
  }
  for (auto& f : seen) {
    auto value = f.get();
    ASSERT_TRUE(value) << value.error().full_text();
    // The setting is kept as text, so the number read back is converted before comparing.
    EXPECT_EQ(std::to_string(*value), kDatabaseWalAutocheckpoint);
  }
}

}  // namespace
}  // namespace tw::features::ext::sql
