#include "service/sql/connection.h"

#include "service/sql/test_support.h"
#include "support/log_capture.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include <fstream>
#include <sstream>

namespace tw::service::sql {
namespace {

using testing::TempDir;

// 64 letters and digits, the shape that is_valid_database_encryption_key accepts. The logging test
// searches the log for this text, so it must not be something that could turn up there by chance.
const std::string kKey = "AbCdEfGhIjKlMnOpQrStUvWxYz0123456789AbCdEfGhIjKlMnOpQrStUvWxYz01";

// The path goes in as given and is not made absolute, which lets the open-failure test pass
// "rel.db". Fields not set here keep their defaults, such as WAL, foreign keys on and statement
// logging on.
ConnectOptions options_for(const std::filesystem::path& path, std::string key = kKey) {
  ConnectOptions o;
  o.path = path.string();
  o.create_if_missing = true;
  o.key = std::move(key);
  o.synchronous = "NORMAL";
  // A negative cache_size counts KiB instead of pages: -8192 is 8 MiB, the same amount as the
  // 8388608 bytes of mmap_size.
  o.pragmas = {{"temp_store", "MEMORY"}, {"cache_size", "-8192"}, {"mmap_size", "8388608"}};
  // With no wait, a lock conflict is reported at once and not after the default five seconds.
  o.busy_timeout = std::chrono::milliseconds(0);
  return o;
}

// The name is joined into the text because SQLite takes no bound parameter in its place. An error
// comes back as text too, so a failed read shows up in the comparison with its cause; NULL, a real
// or a blob gives "?".
std::string pragma(Connection& c, const std::string& name) {
  auto row = c.fetch_one(Query("PRAGMA " + name));
  if (!row) return "error: " + row.error().full_text();
  const Value& v = row->at(0);
  if (const auto* n = std::get_if<std::int64_t>(&v)) return std::to_string(*n);
  if (const auto* s = std::get_if<std::string>(&v)) return *s;
  return "?";
}

TEST(ConnectionTest, OpensEncryptedWithThePragmaBatch) {
  TempDir dir("sql");
  auto c = Connection::open(options_for(dir.path() / "a.db"));
  ASSERT_TRUE(c.has_value()) << c.error().full_text();
  EXPECT_EQ(pragma(**c, "journal_mode"), "wal");
  EXPECT_EQ(pragma(**c, "foreign_keys"), "1");
  EXPECT_EQ(pragma(**c, "synchronous"), "1");
  EXPECT_EQ(pragma(**c, "temp_store"), "2");
  EXPECT_EQ(pragma(**c, "cache_size"), "-8192");
  EXPECT_EQ(pragma(**c, "mmap_size"), "8388608");
  ASSERT_TRUE((*c)->execute(Query("CREATE TABLE t (v TEXT)")).has_value());
  // Resets the unique_ptr inside the Result, which destroys the Connection. On closing the last
  // connection to a WAL database, SQLite normally copies the log into the main file, so the raw
  // read below looks at a.db in its final state.
  c->reset();
  std::ifstream in(dir.path() / "a.db", std::ios::binary);
  std::string head(15, '\0');
  in.read(head.data(), 15);
  // A plain SQLite file starts with exactly these 15 characters and a zero byte; an encrypted one
  // must not.
  EXPECT_NE(head, "SQLite format 3");
}

TEST(ConnectionTest, OpenFailuresCarryTheirKind) {
  TempDir dir("sql");
  // Leaves behind a file keyed with kKey. The wrong-key case needs it, since a new file would
  // accept any key.
  ASSERT_TRUE(Connection::open(options_for(dir.path() / "keyed.db")).has_value());
  // The file needs content, because SQLite takes an empty one for a new database. The temporary
  // stream closes at the end of the statement, so the bytes are written before the open.
  std::ofstream(dir.path() / "garbage.db") << std::string(8192, 'g');

  struct Case {
    const char* name;
    ConnectOptions options;
    // Compared by address; the constants are inline, so each has one address in the whole program.
    // nullptr means an error without a kind, expected where the options themselves are refused.
    const ErrorKind* kind;
  };
  // A wrong key and a file that is no database look alike to SQLCipher, as neither decrypts to a
  // valid first page, so both expect kDatabaseCorrupt. In the missing-directory case
  // create_if_missing does not help: it creates the file, not its parent.
  const Case cases[] = {
      {"wrong key", options_for(dir.path() / "keyed.db", std::string(64, 'x')), &kDatabaseCorrupt},
      {"not a database", options_for(dir.path() / "garbage.db"), &kDatabaseCorrupt},
      {"missing directory", options_for(dir.path() / "none" / "a.db"), &kDatabaseCantOpen},
      {"relative path", options_for("rel.db"), nullptr},
      {"empty key", options_for(dir.path() / "e.db", ""), nullptr},
  };
  for (const auto& c : cases) {
    auto r = Connection::open(c.options);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error().kind(), c.kind) << c.name << ": " << r.error().full_text();
    // Searching for an empty string always succeeds at position 0, so the empty-key case has to
    // skip this check.
    if (!c.options.key->empty()) {
      EXPECT_EQ(r.error().full_text().find(*c.options.key), std::string::npos) << c.name;
    }
  }
  // Both refusals must come before anything is created, although create_if_missing is set.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "e.db"));
  EXPECT_FALSE(std::filesystem::exists("rel.db"));
}

TEST(ConnectionTest, PathWithUriCharactersNamesThatVeryFile) {
  TempDir dir("sql");
  // Read as a URI, "?" would start the parameters, "#" would end the path and "%20" would become a
  // space; mode=memory would leave no file at all.
  const auto root = dir.path() / "data?mode=memory#x%20y";
  std::filesystem::create_directories(root);
  auto c = Connection::open(options_for(root / "kv.db?cache=shared"));
  ASSERT_TRUE(c.has_value()) << c.error().full_text();
  ASSERT_TRUE((*c)->execute(Query("CREATE TABLE t (v TEXT)")).has_value());
  EXPECT_TRUE(std::filesystem::exists(root / "kv.db?cache=shared"));
  // One entry means that only the odd directory exists. A path cut at its first "?" would have
  // named "data" beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(ConnectionTest, BoundParametersAndTypedColumns) {
  TempDir dir("sql");
  auto c = std::move(*Connection::open(options_for(dir.path() / "a.db")));
  ASSERT_TRUE(c->execute(Query("CREATE TABLE t (k TEXT PRIMARY KEY, n INTEGER)")).has_value());
  // Pasted into the SQL, this would close the literal and start a second statement. Bound, it must
  // come back byte for byte, with the newline and the three-byte euro sign.
  const std::string tricky = "a'); DROP TABLE t; --\"\n\xE2\x82\xAC";
  auto inserted =
      c->execute(Query("INSERT INTO t (k, n) VALUES (?, ?)").bind(tricky).bind(std::int64_t{7}));
  ASSERT_EQ(inserted.value_or(0), 1u);
  auto row = c->fetch_optional(Query("SELECT k, n FROM t WHERE k = ?").bind(tricky));
  ASSERT_TRUE(row.has_value() && row->has_value());
  EXPECT_EQ((*row)->text(0).value_or(""), tricky);
  EXPECT_EQ((*row)->integer(1).value_or(0), 7);
  // Reads do not convert: the stored 7 is not turned into "7". With two columns, index 2 is the
  // first one out of range.
  EXPECT_EQ((*row)->text(1).error().message(),
            "sql-column-type index=1 expected=text found=integer");
  EXPECT_EQ((*row)->text(2).error().message(), "sql-column-out-of-range index=2");

  auto none = c->fetch_optional(Query("SELECT k FROM t WHERE k = ?").bind("missing"));
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());
  EXPECT_EQ(c->fetch_one(Query("SELECT k FROM t WHERE k = ?").bind("missing")).error().message(),
            "sql-no-rows");
  // SQLite itself treats an unbound parameter as NULL, and "k = NULL" matches no row, so without
  // the count check a forgotten bind would look like an empty result.
  EXPECT_EQ(c->fetch_all(Query("SELECT k FROM t WHERE k = ?")).error().message(),
            "sql-parameter-count expected=1 given=0");
  // A failed bind leaves the cached statement usable.
  EXPECT_EQ(c->fetch_all(Query("SELECT k FROM t WHERE k = ?").bind(tricky))->size(), 1u);
  auto missing = c->execute(Query("SELECT * FROM nowhere"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "no such table: nowhere (sqlite error 1)");
}

// What a by-name read answers, as one text: the value, "none" for an absent one, or the error.
template <class T>
std::string shown(const Result<T>& r) {
  if (!r) return "error: " + r.error().message();
  // An optional read has two ways to give no value: the Result failed, or it succeeded with an
  // empty optional. The branch is chosen at compile time, as has_value() does not exist on a
  // string or an integer.
  if constexpr (std::is_same_v<T, std::optional<std::string>> ||
                std::is_same_v<T, std::optional<std::int64_t>>) {
    if (!r->has_value()) return "none";
    return fmt::format("{}", **r);
  } else {
    return fmt::format("{}", *r);
  }
}

TEST(ConnectionTest, NullBindsAndColumnsReadByName) {
  TempDir dir("sql");
  auto c = std::move(*Connection::open(options_for(dir.path() / "a.db")));
  ASSERT_TRUE(c->execute(Query("CREATE TABLE t (k TEXT, n INTEGER, r REAL)")).has_value());
  // First row: NULL, 5, NULL, reaching NULL both by an empty optional and by Null itself.
  ASSERT_TRUE(c->execute(Query("INSERT INTO t VALUES (?, ?, ?)")
                             .bind(std::optional<std::string>())
                             .bind(std::optional<std::int64_t>(5))
                             .bind(Null{}))
                  .has_value());
  // Second row: 'a', NULL, 1.5. The real is written in the SQL because Query has no bind for a
  // double.
  ASSERT_TRUE(c->execute(Query("INSERT INTO t VALUES (?, ?, 1.5)")
                             .bind(std::optional<std::string>("a"))
                             .bind(std::optional<std::int64_t>()))
                  .has_value());
  // A later column of the same name never answers: "k" is the first one.
  auto rows = c->fetch_all(Query("SELECT *, 'shadow' AS k FROM t ORDER BY rowid"));
  ASSERT_TRUE(rows.has_value()) << rows.error().full_text();
  ASSERT_EQ(rows->size(), 2u);
  const Row& nulls = (*rows)[0];
  const Row& values = (*rows)[1];

  struct Case {
    // Filled by shown while the table is built, so the reads happen there and the loop only
    // compares.
    std::string read;
    std::string answer;
  };
  const Case cases[] = {
      {shown(nulls.optional_text("k")), "none"},
      {shown(nulls.text("k")), "error: sql-column-decode column=k unexpected NULL"},
      {shown(nulls.integer("n")), "5"},
      {shown(nulls.optional_integer("r")), "none"},
      {shown(values.text("k")), "a"},
      {shown(values.optional_integer("n")), "none"},
      {shown(values.integer("n")), "error: sql-column-decode column=n unexpected NULL"},
      {shown(values.optional_text("r")),
       "error: sql-column-decode column=r expected=TEXT stored=REAL"},
      {shown(values.optional_integer("k")),
       "error: sql-column-decode column=k expected=INTEGER stored=TEXT"},
      {shown(values.text("missing")), "error: sql-column-not-found column=missing"},
      // A row built without names has none to find.
      {shown(Row({Value(std::string("x"))}).text("k")), "error: sql-column-not-found column=k"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(cases[i].read, cases[i].answer) << "case " << i;
}

TEST(ConnectionTest, ColumnNamesFollowASchemaChangeOfACachedStatement) {
  TempDir dir("sql");
  auto c = std::move(*Connection::open(options_for(dir.path() / "a.db")));
  ASSERT_TRUE(c->execute_batch("CREATE TABLE t (a TEXT); INSERT INTO t VALUES ('x')").has_value());
  // One Query serves both reads, so the second has the same text and finds the statement cached by
  // the first.
  const Query all("SELECT * FROM t");
  auto before = c->fetch_one(all);
  ASSERT_TRUE(before.has_value());
  EXPECT_EQ(before->text("b").error().message(), "sql-column-not-found column=b");
  ASSERT_TRUE(c->execute_batch("ALTER TABLE t ADD COLUMN b TEXT DEFAULT 'y'").has_value());
  // SQLite prepares the cached statement again after the schema change, and its columns go from
  // one to two. Names kept from the first run would miss "b"; the old row answers with the
  // column's default.
  auto after = c->fetch_one(all);
  ASSERT_TRUE(after.has_value()) << after.error().full_text();
  EXPECT_EQ(after->text("b").value_or("?"), "y");
}

TEST(ConnectionTest, TransactionStateFollowsBeginCommitAndRollback) {
  TempDir dir("sql");
  auto c = std::move(*Connection::open(options_for(dir.path() / "a.db")));
  EXPECT_FALSE(c->in_transaction());
  ASSERT_TRUE(c->execute_batch("BEGIN").has_value());
  EXPECT_TRUE(c->in_transaction());
  ASSERT_TRUE(c->execute_batch("COMMIT").has_value());
  EXPECT_FALSE(c->in_transaction());
  // SQLite refuses a BEGIN inside a transaction, so this also shows that the COMMIT really ended
  // the first one.
  ASSERT_TRUE(c->execute_batch("BEGIN").has_value());
  ASSERT_TRUE(c->execute_batch("ROLLBACK").has_value());
  EXPECT_FALSE(c->in_transaction());
}

TEST(ConnectionTest, StatementLoggingShowsSqlButNeverValuesOrKey) {
  TempDir dir("sql");
  for (const bool on : {true, false}) {
    // Created before the connection, so that the statements run while opening are captured too,
    // and anew for each round, so that the second sees only its own output.
    tw::testing::LogCapture log;
    auto options = options_for(dir.path() / (on ? "on.db" : "off.db"));
    options.log_statements = on;
    options.slow_statement_threshold = std::chrono::milliseconds(-1);  // every statement is slow
    auto c = std::move(*Connection::open(options));
    ASSERT_TRUE(c->execute(Query("CREATE TABLE t (v TEXT)")).has_value());
    ASSERT_TRUE(c->execute(Query("INSERT INTO t (v) VALUES (?)").bind("secret-value")).has_value());
    const auto text = log.text();
    EXPECT_EQ(text.find("secret-value"), std::string::npos);
    EXPECT_EQ(text.find(kKey), std::string::npos);
    if (on) {
      EXPECT_NE(text.find("slow statement: INSERT INTO t (v) VALUES (?)"), std::string::npos);
    } else {
      // Switching logging off silences the slow-statement warning as well, even with a threshold
      // that every statement passes.
      EXPECT_EQ(text, "");
    }
  }
}

}  // namespace
}  // namespace tw::service::sql
