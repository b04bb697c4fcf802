// Proves the SQLCipher build: a keyed file is encrypted on disk, upserts work, and the build is
// the pinned 4.5.5 with the options the storage layer relies on.
#include <sqlite3.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// No row and a NULL value both come back as an empty string, so a comparison with a non-empty text
// fails in either case. Only the first row is read.
std::string query_text(sqlite3* db, const char* sql) {
  sqlite3_stmt* stmt = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  std::string out;
  if (sqlite3_step(stmt) == SQLITE_ROW && sqlite3_column_text(stmt, 0)) {
    out = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
  }
  sqlite3_finalize(stmt);
  return out;
}

void exec(sqlite3* db, const char* sql) {
  char* err = nullptr;
  ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
}

TEST(SqlcipherBuildTest, KeyedFileIsEncryptedAndUpsertsRoundTrip) {
  auto dir = std::filesystem::temp_directory_path() / ("tw-sqlcipher-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const auto path = (dir / "kv.sqlite").string();
  const std::string key = "0123456789abcdefghijABCDEFGHIJ0123456789abcdefghijABCDEFGHIJ0123";

  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr),
            SQLITE_OK);
  // The key has to be set before the first statement that touches the file, because the pages
  // written by the statements below are encrypted with it.
  ASSERT_EQ(sqlite3_key_v2(db, "main", key.data(), static_cast<int>(key.size())), SQLITE_OK);
  // With a start position of 0, rfind can match only at the beginning, so this is a prefix test:
  // "4.5.5 community" gives 0, any other start gives npos.
  EXPECT_EQ(query_text(db, "PRAGMA cipher_version;").rfind("4.5.5", 0), 0u);
  exec(db, "CREATE TABLE kv (key TEXT PRIMARY KEY, value TEXT NOT NULL);");
  exec(db,
       "INSERT INTO kv (key, value) VALUES ('a', '1') ON CONFLICT(key) DO UPDATE SET value = "
       "excluded.value;");
  // The second insert meets the primary key 'a' again and takes the conflict branch, where
  // excluded.value is the rejected row's '2'.
  exec(db,
       "INSERT INTO kv (key, value) VALUES ('a', '2') ON CONFLICT(key) DO UPDATE SET value = "
       "excluded.value;");
  EXPECT_EQ(query_text(db, "SELECT value FROM kv WHERE key = 'a';"), "2");
  // The test never switches foreign keys on, so "1" can only come from the default compiled into
  // the library.
  EXPECT_EQ(query_text(db, "PRAGMA foreign_keys;"), "1");
  EXPECT_EQ(query_text(db, "SELECT json_extract('{\"x\":3}', '$.x');"), "3");
  exec(db, "CREATE VIRTUAL TABLE f USING fts5(body);");
  exec(db, "CREATE VIRTUAL TABLE r USING rtree(id, x0, x1);");
  sqlite3_close(db);

  std::ifstream in(path, std::ios::binary);
  std::string head(16, '\0');
  in.read(head.data(), 16);
  EXPECT_NE(head.substr(0, 15), "SQLite format 3");

  // The wrong key cannot read it.
  ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  const std::string wrong(64, 'x');
  sqlite3_key_v2(db, "main", wrong.data(), static_cast<int>(wrong.size()));
  sqlite3_stmt* stmt = nullptr;
  // Setting a wrong key is not where the mismatch shows; it surfaces when preparing this query
  // makes SQLite read the schema from the first page.
  EXPECT_EQ(sqlite3_prepare_v2(db, "SELECT count(*) FROM sqlite_master;", -1, &stmt, nullptr),
            SQLITE_NOTADB);
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  std::filesystem::remove_all(dir);
}

}  // namespace
