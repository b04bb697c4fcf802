#include "service/sql/file_key.h"

#include "service/sql/connection.h"
#include "service/sql/test_support.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sqlite3.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace tw::service::sql {
namespace file_key_test {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

const std::string kText = "Zy9Xw8Vu7Ts6Rq5Po4Nm3Lk2Ji1Hg0FeDcBaZy9Xw8Vu7Ts6Rq5Po4Nm3Lk2Ji1H";

ConnectOptions options_for(const fs::path& path, std::shared_ptr<FileKey> file_key,
                           std::string text = kText) {
  ConnectOptions o;
  o.path = path.string();
  o.create_if_missing = true;
  o.key = std::move(text);
  o.file_key = std::move(file_key);
  o.log_statements = false;
  o.busy_timeout = std::chrono::milliseconds(0);
  return o;
}

std::string bytes_of(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::string hex(const std::uint8_t* data, std::size_t n) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    out += kHex[data[i] >> 4];
    out += kHex[data[i] & 0xF];
  }
  return out;
}

// What SQLCipher derives for the file as it is now, to look for in texts that must not hold it.
std::string derived_hex_of(const fs::path& file, const std::string& text) {
  const std::string head = bytes_of(file).substr(0, kSqlcipherSaltSize);
  std::array<std::uint8_t, kSqlcipherSaltSize> salt{};
  std::copy(head.begin(), head.end(), salt.begin());
  const auto key = derive_sqlcipher_key(text, salt);
  return hex(key.data(), key.size());
}

std::vector<std::string> rows_of(Connection& c) {
  std::vector<std::string> out;
  const auto rows = c.fetch_all(Query("SELECT v FROM t ORDER BY v")).value();
  for (const auto& row : rows)
    out.push_back(row.text(0).value());
  return out;
}

// A connection as any SQLCipher user would key it: the text through the key pragma.
std::vector<std::string> rows_with_key_pragma(const fs::path& file, const std::string& text) {
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  const std::string pragma = "PRAGMA key = '" + text + "';";
  EXPECT_EQ(sqlite3_exec(db, pragma.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  std::vector<std::string> out;
  const auto collect = [](void* rows, int, char** values, char**) {
    static_cast<std::vector<std::string>*>(rows)->emplace_back(values[0]);
    return 0;
  };
  const int rc = sqlite3_exec(db, "SELECT v FROM t ORDER BY v", collect, &out, nullptr);
  EXPECT_EQ(rc, SQLITE_OK) << sqlite3_errmsg(db);
  sqlite3_close(db);
  return out;
}

TEST(FileKeyTest, AFileKeyedWithTheTextOpensWithTheDerivedKeyAndTheOtherWayRound) {
  TempDir dir("file-key");
  {
    SCOPED_TRACE("made by connections keyed with the text");
    const fs::path file = dir.path() / "before.db";
    {
      auto c = Connection::open(options_for(file, nullptr)).value();
      ASSERT_TRUE(c->execute_batch("CREATE TABLE t (v TEXT); INSERT INTO t VALUES ('a'), ('b')"));
    }
    auto file_key = std::make_shared<FileKey>(file.string());
    auto c = Connection::open(options_for(file, file_key));
    ASSERT_TRUE(c) << c.error().full_text();
    EXPECT_EQ(file_key->derivations(), 1u);
    EXPECT_EQ(rows_of(**c), (std::vector<std::string>{"a", "b"}));
    ASSERT_TRUE((*c)->execute(Query("INSERT INTO t VALUES ('c')")));
    c->reset();
    EXPECT_EQ(rows_with_key_pragma(file, kText), (std::vector<std::string>{"a", "b", "c"}));
  }
  {
    SCOPED_TRACE("made with the derived key");
    const fs::path file = dir.path() / "after.db";
    auto file_key = std::make_shared<FileKey>(file.string());
    // The salt of the new file is made here: two connections keyed before either wrote fit the
    // file whichever writes first, and none of them derives again.
    ASSERT_TRUE(file_key->prepare(kText));
    EXPECT_EQ(file_key->derivations(), 1u);
    auto first = Connection::open(options_for(file, file_key)).value();
    auto second = Connection::open(options_for(file, file_key));
    ASSERT_TRUE(second) << second.error().full_text();
    ASSERT_TRUE(first->execute_batch("CREATE TABLE t (v TEXT); INSERT INTO t VALUES ('x')"));
    ASSERT_TRUE((*second)->execute(Query("INSERT INTO t VALUES ('y')")));
    auto third = Connection::open(options_for(file, file_key)).value();
    EXPECT_EQ(rows_of(*third), (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(file_key->derivations(), 1u);
    ASSERT_TRUE(third->execute_batch("PRAGMA wal_checkpoint(TRUNCATE)"));
    first.reset();
    second->reset();
    third.reset();
    EXPECT_NE(bytes_of(file).substr(0, 16), std::string("SQLite format 3\0", 16));
    EXPECT_EQ(rows_with_key_pragma(file, kText), (std::vector<std::string>{"x", "y"}));

    // Once the file was seen with its salt, an empty file in its place is a new one: it gets a
    // salt of its own.
    const std::string old_salt = bytes_of(file).substr(0, kSqlcipherSaltSize);
    fs::remove(file);
    std::ofstream(file, std::ios::binary).flush();
    {
      auto seen = Connection::open(options_for(file, file_key)).value();
      EXPECT_EQ(file_key->derivations(), 2u);
      ASSERT_TRUE(seen->execute_batch("CREATE TABLE t (v TEXT); INSERT INTO t VALUES ('z')"));
      ASSERT_TRUE(seen->execute_batch("PRAGMA wal_checkpoint(TRUNCATE)"));
    }
    EXPECT_NE(bytes_of(file).substr(0, kSqlcipherSaltSize), old_salt);
    EXPECT_EQ(rows_with_key_pragma(file, kText), (std::vector<std::string>{"z"}));
  }
}

// The derivation against OpenSSL's own PBKDF2: key texts that fit an HMAC block, fill it, and are
// longer than one (hashed first), and the rounds' count at its edges.
TEST(FileKeyTest, ThePbkdf2IsOpensslsForEveryKeyLength) {
  const std::array<std::uint8_t, kSqlcipherSaltSize> salt = {1, 2,  3,  4,  5,  6,  7,  8,
                                                             9, 10, 11, 12, 13, 14, 15, 16};
  const struct {
    std::string text;
    int iterations;
  } cases[] = {
      {"", 1},
      {"k", 1},
      {kText, 2},
      {std::string(128, 'b'), 3},
      {std::string(129, 'c'), 3},
      {std::string(300, 'd'), 1000},
      {kText, kSqlcipherKdfIterations},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.text.size()) + " bytes, " + std::to_string(c.iterations));
    std::array<std::uint8_t, kSqlcipherKeySize> expected{};
    ASSERT_EQ(PKCS5_PBKDF2_HMAC(c.text.data(), static_cast<int>(c.text.size()), salt.data(),
                                static_cast<int>(salt.size()), c.iterations, EVP_sha512(),
                                static_cast<int>(expected.size()), expected.data()),
              1);
    std::array<std::uint8_t, kSqlcipherKeySize> ours{};
    pbkdf2_hmac_sha512(c.text, salt, c.iterations, ours);
    EXPECT_EQ(hex(ours.data(), ours.size()), hex(expected.data(), expected.size()));
    if (c.iterations == kSqlcipherKdfIterations) {
      EXPECT_EQ(derive_sqlcipher_key(c.text, salt), expected);
    }
  }
}

TEST(FileKeyTest, ANewFileOrAnotherTextDerivesAgainInsteadOfReusingAKeyThatNoLongerFits) {
  TempDir dir("file-key");
  const fs::path file = dir.path() / "kv.db";
  auto file_key = std::make_shared<FileKey>(file.string());
  {
    auto made = Connection::open(options_for(file, nullptr)).value();
    ASSERT_TRUE(made->execute_batch("CREATE TABLE t (v TEXT)"));
  }
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(Connection::open(options_for(file, file_key)));
  EXPECT_EQ(file_key->derivations(), 1u);

  // Recovery puts a new file, with a salt of its own, in the old one's place.
  fs::remove(file);
  fs::remove(file.string() + "-wal");
  fs::remove(file.string() + "-shm");
  {
    auto made = Connection::open(options_for(file, nullptr)).value();
    ASSERT_TRUE(made->execute_batch("CREATE TABLE t (v TEXT); INSERT INTO t VALUES ('new')"));
  }
  auto c = Connection::open(options_for(file, file_key));
  ASSERT_TRUE(c) << c.error().full_text();
  EXPECT_EQ(rows_of(**c), (std::vector<std::string>{"new"}));
  EXPECT_EQ(file_key->derivations(), 2u);

  const std::string other(64, 'q');
  auto wrong = Connection::open(options_for(file, file_key, other));
  ASSERT_FALSE(wrong);
  EXPECT_TRUE(wrong.error().is(kDatabaseCorrupt)) << wrong.error().full_text();
  EXPECT_EQ(file_key->derivations(), 3u);
  ASSERT_TRUE(Connection::open(options_for(file, file_key)));
  EXPECT_EQ(file_key->derivations(), 4u);
}

// Every failure reads as it did when each connection was keyed with the text, and leaves the file
// as that open left it.
TEST(FileKeyTest, FailuresAreTheTextKeyedOnesAndNeverHoldTheKey) {
  TempDir dir("file-key");
  const fs::path source = dir.path() / "source.db";
  {
    auto c = Connection::open(options_for(source, nullptr)).value();
    ASSERT_TRUE(c->execute_batch("CREATE TABLE t (v TEXT); INSERT INTO t VALUES ('kept')"));
    ASSERT_TRUE(c->execute_batch("PRAGMA wal_checkpoint(TRUNCATE)"));
  }
  const std::string encrypted = bytes_of(source);
  std::string plain_sqlite;
  {
    const fs::path plain = dir.path() / "plain.db";
    auto options = options_for(plain, nullptr);
    options.key.reset();
    auto c = Connection::open(options).value();
    ASSERT_TRUE(c->execute_batch("CREATE TABLE t (v TEXT)"));
    c.reset();
    plain_sqlite = bytes_of(plain);
  }
  const struct {
    const char* name;
    std::string content;
    std::string text;
  } cases[] = {
      {"another key", encrypted, std::string(64, 'w')},
      {"damaged", std::string(4096, 'g'), kText},
      {"shorter than a salt", "SQLi", kText},
      {"not encrypted", plain_sqlite, kText},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string outcome[2];
    std::string left[2];
    for (int derived = 0; derived < 2; ++derived) {
      const fs::path file = dir.path() / (std::string(c.name) + std::to_string(derived) + ".db");
      std::ofstream(file, std::ios::binary) << c.content;
      auto file_key = derived ? std::make_shared<FileKey>(file.string()) : nullptr;
      auto opened = Connection::open(options_for(file, file_key, c.text));
      ASSERT_FALSE(opened);
      outcome[derived] = opened.error().full_text();
      EXPECT_TRUE(opened.error().is(kDatabaseCorrupt)) << outcome[derived];
      EXPECT_EQ(outcome[derived].find(c.text), std::string::npos);
      if (c.content.size() >= kSqlcipherSaltSize) {
        EXPECT_EQ(outcome[derived].find(derived_hex_of(file, c.text)), std::string::npos);
      }
      left[derived] = bytes_of(file);
    }
    EXPECT_EQ(outcome[1], outcome[0]);
    EXPECT_EQ(left[1], left[0]);
    EXPECT_EQ(left[1], c.content);
  }
}

// True when another process sees a read lock on SQLite's shared-lock range of `file`.
bool another_process_sees_a_shared_lock(const fs::path& file) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int fd = ::open(file.c_str(), O_RDWR);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0x40000000 + 2;  // SQLite's shared range: after the pending and reserved bytes
    lock.l_len = 510;
    const bool seen = fd >= 0 && ::fcntl(fd, F_GETLK, &lock) == 0 && lock.l_type == F_RDLCK;
    ::_exit(seen ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Reading the salt must not close a descriptor of the file: POSIX drops every lock the process
// holds on a file when any descriptor of it is closed, and other processes could then write
// under a reader of ours.
TEST(FileKeyTest, ReadingTheSaltKeepsTheLocksOfTheProcesssOtherConnections) {
  TempDir dir("file-key");
  const fs::path file = dir.path() / "locks.db";
  auto file_key = std::make_shared<FileKey>(file.string());
  auto options = options_for(file, file_key);
  options.journal_mode = "DELETE";
  auto reader = Connection::open(options).value();
  ASSERT_TRUE(reader->execute_batch("CREATE TABLE t (v TEXT); INSERT INTO t VALUES ('r')"));
  ASSERT_TRUE(reader->execute_batch("BEGIN; SELECT count(*) FROM t"));
  ASSERT_TRUE(another_process_sees_a_shared_lock(file));

  auto second = Connection::open(options);
  ASSERT_TRUE(second) << second.error().full_text();
  ASSERT_TRUE(file_key->prepare(kText));
  EXPECT_EQ(file_key->derivations(), 1u);
  EXPECT_TRUE(another_process_sees_a_shared_lock(file));
  ASSERT_TRUE(reader->execute_batch("COMMIT"));
}

TEST(FileKeyTest, TheDerivationIsSqlcipherVersionFoursDefault) {
  // PBKDF2-HMAC-SHA512, 256,000 iterations, 32 bytes, checked against the engine: a file keyed
  // with the raw key of this derivation and its salt is the file keyed with the text.
  TempDir dir("file-key");
  const fs::path file = dir.path() / "k.db";
  {
    auto c = Connection::open(options_for(file, nullptr)).value();
    ASSERT_TRUE(c->execute_batch("CREATE TABLE t (v TEXT); INSERT INTO t VALUES ('r')"));
  }
  const std::string salt_bytes = bytes_of(file).substr(0, kSqlcipherSaltSize);
  const std::string raw =
      "x'" + derived_hex_of(file, kText) +
      hex(reinterpret_cast<const std::uint8_t*>(salt_bytes.data()), salt_bytes.size()) + "'";
  auto options = options_for(file, nullptr, raw);
  auto c = Connection::open(options);
  ASSERT_TRUE(c) << c.error().full_text();
  EXPECT_EQ(rows_of(**c), (std::vector<std::string>{"r"}));
}

}  // namespace
}  // namespace file_key_test
}  // namespace tw::service::sql
