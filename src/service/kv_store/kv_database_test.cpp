/*
 * Exercises the database handle against real files in temporary folders, with in-memory or
 * file-backed credential stores. Most tests build a handle through the fixture, drive the
 * coroutines to completion with block_on, then compare three things: the returned error chain, the
 * reports recorded in scope and the file names left in the folder. Together these show whether a
 * failure led to a recreate. A handle carries its own recreate flag and pool, so a test that needs
 * an unspent recreate makes a new handle, and one that checks the once-only rule keeps the same
 * one.
 */
#include "service/kv_store/kv_database.h"

#include "features/analytics/report.h"
#include "platform/credentials/file_credential_store.h"
#include "platform/credentials/memory_credential_store.h"
#include "service/kv_store/kv_table.h"
#include "service/sql/test_support.h"
#include "support/file_tree.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <future>
#include <set>

namespace tw::service::kv_store {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using features::analytics::ScopedRecordingReports;
using platform::credentials::MemoryCredentialStore;
using sql::testing::start_on;
using sql::testing::TempDir;

using tw::testing::read_file_bytes;

// Directory iteration has no fixed order; passing the names through a set sorts them, so that
// tests can compare with literal lists and rely on positions.
std::vector<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir))
    names.insert(e.path().filename().string());
  return {names.begin(), names.end()};
}

class KvDatabaseTest : public ::testing::Test {
 protected:
  KvDatabaseTest() { fs::create_directories(folder_); }

  KvDatabase database(KvDatabaseSettings settings = {}) {
    // Overrides whatever the caller passed: a locked file then fails at once instead of after the
    // default five seconds.
    settings.busy_timeout = std::chrono::milliseconds(0);
    return KvDatabase(path(), holder_, false, blocking_.get_executor(), std::move(settings));
  }
  std::string path() const { return (folder_ / "kv.db").string(); }

  // Sets and reads back one row through a fresh table; the whole round trip of a first use.
  Result<std::optional<std::string>> round_trip(const KvDatabase& db) {
    auto table = *kv_store_table_new(db, "things");
    auto created = tw::runtime::block_on(callers_, kv_store_create_table(table));
    if (!created) return std::unexpected(created.error());
    // Read before the write, so that a row surviving from an earlier file shows up as a failure
    // instead of being overwritten unseen.
    auto before = tw::runtime::block_on(callers_, kv_store_get_text(table, "a"));
    if (!before) return before;
    if (before->has_value()) return fail("row present in a fresh database");
    auto set = tw::runtime::block_on(callers_, kv_store_set_text(table, "a", "\"x\""));
    if (!set) return std::unexpected(set.error());
    return tw::runtime::block_on(callers_, kv_store_get_text(table, "a"));
  }

  // A database file made with another key, as after the credential item was lost.
  void write_foreign_database() {
    sqlite3* db = nullptr;
    sqlite3_open_v2(path().c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    const std::string other(64, 'o');
    sqlite3_key_v2(db, "main", other.data(), static_cast<int>(other.size()));
    // SQLite writes the file only when a statement needs it, so the key has to be set before this
    // one for the pages to be encrypted with it.
    sqlite3_exec(db, "CREATE TABLE t (v); INSERT INTO t VALUES (1);", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }

  // Declared first and so destroyed last, after both thread pools have joined their threads.
  TempDir dir_{"kv"};
  // The folder name holds characters with a meaning in URIs: read as one, the path would be cut at
  // "?" or "#", and "%41" would turn into "A". The tests pass only if the path is taken literally.
  fs::path folder_ = dir_.path() / "data?x=1#frag%41" / "databases_sqlite";
  std::shared_ptr<MemoryCredentialStore> store_ = std::make_shared<MemoryCredentialStore>();
  // Bound to the store it was built from, so a test that replaces `store_` has to rebuild this
  // holder as well.
  sql::DatabaseEncryptionKey holder_{store_};
  asio::thread_pool callers_{4};
  asio::thread_pool blocking_{2};
};

TEST_F(KvDatabaseTest, FirstRunCreatesTheWalDatabaseWithoutReports) {
  ScopedRecordingReports reports;
  auto db = database();
  auto value = round_trip(db);
  ASSERT_TRUE(value.has_value()) << value.error().full_text();
  EXPECT_EQ(value->value_or(""), "\"x\"");
  // The two companions are still there because `db` keeps its connection open; SQLite removes them
  // when the last connection closes cleanly.
  EXPECT_EQ(names_in(folder_), (std::vector<std::string>{"kv.db", "kv.db-shm", "kv.db-wal"}));
  EXPECT_TRUE(reports.keys().empty());
}

TEST_F(KvDatabaseTest, DamagedFileIsKeptAsideAndReplacedOnce) {
  for (const bool foreign : {false, true}) {
    SCOPED_TRACE(foreign ? "foreign key" : "garbage");
    // Each round starts from an empty folder, so that the copies found aside below can only come
    // from this round.
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    if (foreign) {
      write_foreign_database();
    } else {
      // The temporary stream is closed at the end of the statement, so the bytes are on disk
      // before they are read back below.
      std::ofstream(path()) << std::string(4096, 'g');
    }
    // Taken before the open, as the reference for showing that the probe and the move left the
    // damaged content unchanged.
    const std::string old_main = read_file_bytes(path());
    std::ofstream(path() + "-journal") << "journal";
    ScopedRecordingReports reports;
    // A new handle each round, since the recreate of the previous one is spent.
    auto db = database();
    auto value = round_trip(db);
    ASSERT_TRUE(value.has_value()) << value.error().full_text();
    ASSERT_EQ(reports.keys(), (std::vector<std::string>{"kv-store-sqlite-recreate-before-retry"}));
    // Both kinds of damage already fail while connecting, before the integrity query runs, hence
    // this context at the front.
    EXPECT_EQ(reports.reports()[0].causes.front(), "kv-store-sqlite-connect");

    std::vector<std::string> aside;
    for (const auto& name : names_in(folder_)) {
      if (name.find(".corrupt-") != std::string::npos) aside.push_back(name);
    }
    // SQLite may consume the stray journal while probing the file; whatever was there moved
    // aside with the main file under one suffix.
    ASSERT_FALSE(aside.empty());
    // The names are sorted and "-" comes before ".", so "kv.db-wal.corrupt-1" precedes
    // "kv.db.corrupt-1" and the main file is the last entry.
    const std::string suffix = aside.back().substr(aside.back().find(".corrupt-"));
    EXPECT_EQ(aside.back(), "kv.db" + suffix);
    for (const auto& name : aside)
      EXPECT_TRUE(name.ends_with(suffix)) << name;
    EXPECT_EQ(read_file_bytes(folder_ / aside.back()), old_main);
    // A journal left under its old name would sit beside the new database and could be taken for
    // its own.
    EXPECT_FALSE(fs::exists(path() + "-journal"));
  }
}

TEST_F(KvDatabaseTest, IntegrityTextOtherThanOkRecreatesThenFailsWithoutASecondRecreate) {
  ScopedRecordingReports reports;
  KvDatabaseSettings settings;
  // A constant answer makes the check fail on a sound file, so the recreated database fails just
  // as the first one did.
  settings.integrity_query = "SELECT '*** in database main ***'";
  auto db = database(settings);
  auto first = tw::runtime::block_on(callers_, kv_store_pool_init(db));
  ASSERT_FALSE(first.has_value());
  // The connect context is missing from this chain because the pool did open; only the check after
  // it failed, and the retry added its own context.
  EXPECT_EQ(first.error().chain(),
            (std::vector<std::string>{
                "kv-store-sqlite-retry-after-recreate",
                "kv-store-sqlite-integrity-check-failed *** in database main ***"}));
  ASSERT_EQ(reports.keys(), (std::vector<std::string>{"kv-store-sqlite-recreate-before-retry"}));
  EXPECT_EQ(reports.reports()[0].causes,
            (std::vector<std::string>{
                "kv-store-sqlite-integrity-check-failed *** in database main ***"}));

  // The run's recreate is spent: the next failure comes back as it is.
  const auto files_before = names_in(folder_);
  // The cell is still empty, so this call connects again. With the flag set it returns that first
  // error directly, without the retry context seen above.
  auto second = tw::runtime::block_on(callers_, kv_store_pool_init(db));
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().full_text(),
            "kv-store-sqlite-integrity-check-failed *** in database main ***");
  EXPECT_EQ(reports.keys().size(), 1u);
  EXPECT_EQ(names_in(folder_), files_before);
}

TEST(KvIntegrityTextTest, OkInAnyCasePasses) {
  // The whole text is compared without trimming: "ok " and "okay" fail even though they begin with
  // the accepted word.
  const std::pair<const char*, bool> cases[] = {{"ok", true},
                                                {"OK", true},
                                                {"Ok", true},
                                                {"ok ", false},
                                                {"okay", false},
                                                {"", false},
                                                {"row 5 missing from index i", false}};
  for (const auto& [text, passes] : cases) {
    auto r = check_integrity_text(text);
    EXPECT_EQ(r.has_value(), passes) << text;
    if (!passes) {
      EXPECT_EQ(r.error().message(), std::string("kv-store-sqlite-integrity-check-failed ") + text);
    }
  }
}

TEST_F(KvDatabaseTest, UnavailableKeyFailsEveryOperationAndLeavesFilesAlone) {
  // Garbage that would count as corruption if it were opened. It stays in place only because the
  // key is resolved before any connect.
  std::ofstream(path()) << std::string(4096, 'g');
  struct Case {
    const char* name;
    std::function<void(MemoryCredentialStore&)> arrange;
    const char* cause;
  };
  const Case cases[] = {
      {"store unreadable", [](MemoryCredentialStore& s) { s.fail_reads("keyring locked"); },
       "database-encryption-key-get-secure-storage"},
      {"stored key empty", [](MemoryCredentialStore& s) { s.put("database-encryption-key", ""); },
       "database-encryption-key-invalid-stored-value"},
      {"stored key of 63 characters",
       [](MemoryCredentialStore& s) { s.put("database-encryption-key", std::string(63, 'k')); },
       "database-encryption-key-invalid-stored-value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Store and holder are replaced together, so that neither a stored key nor an arranged failure
    // carries over from the previous case.
    store_ = std::make_shared<MemoryCredentialStore>();
    holder_ = sql::DatabaseEncryptionKey(store_);
    c.arrange(*store_);
    ScopedRecordingReports reports;
    auto db = database();
    auto table = *kv_store_table_new(db, "things");
    // The ASSERT leaves only this lambda, not the test; it guards the two index accesses after it.
    const auto expect_key_failure = [&](const Error& e) {
      ASSERT_GE(e.chain().size(), 2u);
      EXPECT_EQ(e.chain()[0], "kv-store-sqlite-encryption-key");
      EXPECT_EQ(e.chain()[1], c.cause);
    };
    // A failed open stores no pool, so each of the five operations runs into the key failure anew
    // and has to report the same two links.
    expect_key_failure(tw::runtime::block_on(callers_, kv_store_create_table(table)).error());
    expect_key_failure(tw::runtime::block_on(callers_, kv_store_get_text(table, "a")).error());
    expect_key_failure(tw::runtime::block_on(callers_, kv_store_set_text(table, "a", "1")).error());
    expect_key_failure(tw::runtime::block_on(callers_, kv_store_has(table, "a")).error());
    expect_key_failure(tw::runtime::block_on(callers_, kv_store_delete(table, "a")).error());
    EXPECT_TRUE(reports.keys().empty());
    EXPECT_EQ(names_in(folder_), (std::vector<std::string>{"kv.db"}));
    EXPECT_EQ(read_file_bytes(path()), std::string(4096, 'g'));
    // No connection was attempted, so the file's key was not derived even once.
    EXPECT_EQ(db.file_key().derivations(), 0u);
  }
}

TEST_F(KvDatabaseTest, MissingFolderOrLockedFileNeverRecreates) {
  ScopedRecordingReports reports;
  // `create_if_missing` makes a database file but not its folder, so the connect has to fail here.
  fs::remove_all(folder_);
  // Each call to database() gives a handle whose recreate is unspent, so the absence of a move
  // below is not due to a flag set earlier.
  auto missing = tw::runtime::block_on(callers_, kv_store_pool_init(database()));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "kv-store-sqlite-connect");
  EXPECT_FALSE(fs::exists(folder_));

  // Another process holds the file exclusively.
  fs::create_directories(folder_);
  // Leaves a sound database under the fixture's key, so that the lock is the only reason for the
  // next open to fail.
  ASSERT_TRUE(round_trip(database()).has_value());
  // The second connection needs the same key; with another it could not read the file, and so
  // could not lock it as a database.
  const auto key = *tw::runtime::block_on(callers_, sql::database_encryption_key(holder_));
  sqlite3* other = nullptr;
  sqlite3_open_v2(path().c_str(), &other, SQLITE_OPEN_READWRITE, nullptr);
  sqlite3_key_v2(other, "main", key.data(), static_cast<int>(key.size()));
  // In WAL mode BEGIN EXCLUSIVE alone still lets readers in; the exclusive locking mode is what
  // shuts other connections out.
  ASSERT_EQ(sqlite3_exec(other, "PRAGMA locking_mode = EXCLUSIVE; BEGIN EXCLUSIVE;", nullptr,
                         nullptr, nullptr),
            SQLITE_OK);
  auto locked = tw::runtime::block_on(callers_, kv_store_pool_init(database()));
  // Released before the assertions, so that a failing ASSERT cannot leave the connection open and
  // the file locked.
  sqlite3_exec(other, "COMMIT;", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  ASSERT_FALSE(locked.has_value());
  EXPECT_EQ(locked.error().message(), "kv-store-sqlite-connect");
  // The error's kind survives the context put around it. The recovery decides by that kind, and
  // busy is not corrupt.
  EXPECT_TRUE(locked.error().is(sql::kDatabaseBusy)) << locked.error().full_text();
  EXPECT_TRUE(reports.keys().empty());
  for (const auto& name : names_in(folder_))
    EXPECT_EQ(name.find(".corrupt-"), std::string::npos);
}

TEST_F(KvDatabaseTest, TenConcurrentFirstOperationsInitialiseOnce) {
  ScopedRecordingReports reports;
  auto db = database();
  std::vector<std::future<Result<std::shared_ptr<sql::Pool>>>> calls;
  for (int i = 0; i < 10; ++i) {
    // All ten are started before the first result is awaited, so that they overlap on the four
    // caller threads.
    calls.push_back(start_on(callers_, kv_store_pool_init(db)));
  }
  // Addresses are enough to compare: `db` keeps the stored pool alive, so a second pool could not
  // reuse its address unnoticed.
  std::set<sql::Pool*> pools;
  for (auto& c : calls) {
    auto r = c.get();
    ASSERT_TRUE(r.has_value()) << r.error().full_text();
    pools.insert(r->get());
  }
  EXPECT_EQ(pools.size(), 1u);
  // The opener asks for the key twice, once before connecting and once within the connect, yet the
  // store is read once. The callers that waited find the pool and ask for no key.
  EXPECT_EQ(store_->read_count(), 1u);
  EXPECT_TRUE(reports.keys().empty());
}

// Every new connection of the pool (here each operation gets one, as after a retirement) takes
// the key derived once for the file, and a file keyed with the text keeps its rows.
TEST_F(KvDatabaseTest, AFileKeyedWithTheTextOpensAndNewConnectionsDeriveNoMore) {
  {
    // Carries only the key text and no shared file key, so this connection is keyed independently
    // of the handle tested below.
    sql::ConnectOptions before;
    before.path = path();
    before.create_if_missing = true;
    before.key = tw::runtime::block_on(callers_, sql::database_encryption_key(holder_)).value();
    before.log_statements = false;
    // Lives until the end of this block, so it is gone before the pool opens the same file.
    auto c = sql::Connection::open(before).value();
    ASSERT_TRUE(c->execute_batch(
        "CREATE TABLE things (key TEXT PRIMARY KEY NOT NULL, value TEXT NOT NULL); "
        "INSERT INTO things VALUES ('a', '\"old\"')"));
  }
  KvDatabaseSettings settings;
  // With a lifetime of zero a connection is already too old when it is next asked for, so the pool
  // has to replace it.
  settings.pool.max_lifetime = std::chrono::milliseconds(0);
  ScopedRecordingReports reports;
  auto db = database(settings);
  auto table = *kv_store_table_new(db, "things");
  // The table is not created first: the row can only come from the file written above. Had the key
  // not matched, the file would have been moved aside and reported.
  auto old = tw::runtime::block_on(callers_, kv_store_get_text(table, "a"));
  ASSERT_TRUE(old) << old.error().full_text();
  EXPECT_EQ(*old, std::optional<std::string>("\"old\""));
  for (int i = 0; i < 4; ++i) {
    const std::string key = "k" + std::to_string(i);
    ASSERT_TRUE(tw::runtime::block_on(callers_, kv_store_set_text(table, key, "1")));
    auto back = tw::runtime::block_on(callers_, kv_store_get_text(table, key));
    ASSERT_TRUE(back) << back.error().full_text();
    EXPECT_EQ(*back, std::optional<std::string>("1"));
  }
  // The derived key belongs to the handle's shared state and not to a connection, so the first
  // connection derives it and its replacements reuse it.
  EXPECT_EQ(db.file_key().derivations(), 1u);
  EXPECT_TRUE(reports.keys().empty());
}

TEST_F(KvDatabaseTest, MovingAsideSkipsAbsentCompanions) {
  // Two of the four names exist; the absent "-wal" and "-journal" must neither fail the move nor
  // appear afterwards.
  std::ofstream(path()) << "main";
  std::ofstream(path() + "-shm") << "shm";
  ASSERT_TRUE(
      tw::runtime::block_on(callers_, remove_database_files(path(), blocking_.get_executor())));
  const auto names = names_in(folder_);
  ASSERT_EQ(names.size(), 2u);
  // The companion sorts before the main file because "-" precedes ".".
  EXPECT_EQ(names[0].rfind("kv.db-shm.corrupt-", 0), 0u);
  EXPECT_EQ(names[1].rfind("kv.db.corrupt-", 0), 0u);
  EXPECT_EQ(names[0].substr(names[0].find(".corrupt-")),
            names[1].substr(names[1].find(".corrupt-")));
  EXPECT_EQ(read_file_bytes(folder_ / names[0]), "shm");
}

TEST_F(KvDatabaseTest, FileThatCannotBeMovedAsideStopsTheRecreate) {
  // A name that fits but leaves no room for the suffix: renaming it fails with ENAMETOOLONG.
  const std::string long_path = (folder_ / (std::string(240, 'n') + ".db")).string();
  std::ofstream(long_path) << std::string(4096, 'g');
  std::ofstream(long_path + "-shm") << "shm";
  ScopedRecordingReports reports;
  KvDatabaseSettings settings;
  // Set by hand, since this handle has its own path and does not go through the fixture's helper.
  settings.busy_timeout = std::chrono::milliseconds(0);
  KvDatabase db(long_path, holder_, false, blocking_.get_executor(), settings);
  auto r = tw::runtime::block_on(callers_, kv_store_pool_init(db));
  ASSERT_FALSE(r.has_value());
  ASSERT_GE(r.error().chain().size(), 3u);
  // The chain runs from the outermost context inwards: the recovery step, then the file, then the
  // system's error.
  EXPECT_EQ(r.error().chain()[0], "kv-store-sqlite-remove-files-before-retry");
  EXPECT_EQ(r.error().chain()[1], "database-remove-file-error path=" + long_path);
  EXPECT_EQ(r.error().root_cause(), "File name too long (os error 36)");
  // The report is sent before the move is tried, so it is there even though no new database was
  // made.
  EXPECT_EQ(reports.keys(), (std::vector<std::string>{"kv-store-sqlite-recreate-before-retry"}));
  // The main file is the first to be renamed, and its failure ends the loop before "-shm" is
  // reached.
  EXPECT_EQ(read_file_bytes(long_path), std::string(4096, 'g'));
  EXPECT_EQ(read_file_bytes(long_path + "-shm"), "shm");  // later files are left alone
}

// The whole road of a first and a second run, rooted at a temporary XDG data home whose name
// holds URI characters.
TEST(KvDatabaseRestartTest, FileBackedKeyAndValuesSurviveARestart) {
  TempDir home("xdg");
  // Taken as a URI, this name would ask for a read-only open and the writes would fail.
  const fs::path data_home = home.path() / "share?mode=ro#x%2F";
  ASSERT_EQ(::setenv("XDG_DATA_HOME", data_home.c_str(), 1), 0);
  const fs::path app = fs::path(std::getenv("XDG_DATA_HOME")) / "com.tarnwhistle";
  fs::create_directories(app / "databases_sqlite");
  const std::string db_path = (app / "databases_sqlite" / "stores.db").string();
  // Both pools outlive the two runs, while store, holder and handle are rebuilt in each.
  asio::thread_pool callers(2);
  asio::thread_pool blocking(2);

  std::string first_key;
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    // Built anew in each run, so the second run can learn the key and the values only from disk.
    auto store = std::make_shared<platform::credentials::FileCredentialStore>(
        app / "credentials", blocking.get_executor());
    sql::DatabaseEncryptionKey holder(store);
    KvDatabase db(db_path, holder, false, blocking.get_executor());
    auto table = *kv_store_table_new(db, "user_settings");
    ASSERT_TRUE(tw::runtime::block_on(callers, kv_store_create_table(table)).has_value());
    if (run == 0) {
      ASSERT_TRUE(
          tw::runtime::block_on(callers, kv_store_set_text(table, "output_file_counter", "3")));
      first_key = tw::runtime::block_on(callers, sql::database_encryption_key(holder)).value();
    } else {
      EXPECT_EQ(tw::runtime::block_on(callers, kv_store_get_text(table, "output_file_counter"))
                    ->value_or(""),
                "3");
      // A newly made key would not fit the existing file: the open would see corruption, move the
      // file aside and lose the counter checked above.
      EXPECT_EQ(tw::runtime::block_on(callers, sql::database_encryption_key(holder)).value(),
                first_key);
    }
  }
  // The file holds exactly the key's text, without a line end or any other wrapping.
  EXPECT_EQ(read_file_bytes(app / "credentials" / "database-encryption-key"), first_key);
  ::unsetenv("XDG_DATA_HOME");
}

TEST(KvLogLevelTest, OnlyTheExactWordTraceLogsStatements) {
  // The comparison neither folds case nor trims, so "Trace" and "trace " leave logging off.
  const std::pair<const char*, bool> cases[] = {
      {"trace", true}, {"Trace", false}, {"TRACE", false}, {"trace ", false}, {"debug", false}};
  for (const auto& [level, on] : cases)
    EXPECT_EQ(log_statements_for_level(level), on) << level;
}

}  // namespace
}  // namespace tw::service::kv_store
