/*
 * Runs migrations against a fresh keyed database file in a temporary directory and compares the
 * returned versions with the bookkeeping rows read back over the same connection. The cases cover
 * a first and a repeated run, rows altered between two runs, and a text that fails half way. The
 * digest function is checked on its own against bytes of a known SHA-384 value.
 */
#include "service/sql/migrate.h"

#include "service/sql/test_support.h"

#include <gtest/gtest.h>

namespace tw::service::sql {
namespace migrate_test {
namespace {

using testing::TempDir;

const std::string kKey = "AbCdEfGhIjKlMnOpQrStUvWxYz0123456789AbCdEfGhIjKlMnOpQrStUvWxYz01";

class MigrateTest : public ::testing::Test {
 protected:
  std::unique_ptr<Connection> open() {
    ConnectOptions o;
    o.path = (dir_.path() / "m.db").string();
    o.create_if_missing = true;
    o.key = kKey;
    auto c = Connection::open(o);
    EXPECT_TRUE(c) << c.error().full_text();
    return std::move(*c);
  }
  std::vector<Migration> list() const {
    // The revert shares version 1 with its apply record, so a fresh run returns {1, 2} and leaves
    // two rows from these three records.
    return {Migration::apply(1, "create_a", "CREATE TABLE a (x TEXT);"),
            Migration::revert(1, "create_a_revert", "DROP TABLE a;"),
            Migration::apply(2, "create_b", "CREATE TABLE b (y TEXT);\nCREATE INDEX bi ON b (y);")};
  }
  TempDir dir_{"migrate"};
};

TEST(Sha384Test, KnownDigest) {
  const auto d = sha384("abc");
  EXPECT_EQ(d[0], 0xcb);
  EXPECT_EQ(d[1], 0x00);
  EXPECT_EQ(d[47], 0xa7);
}

TEST_F(MigrateTest, AppliesEachVersionOnceWithItsBookkeeping) {
  auto c = open();
  auto ran = run_migrations(*c, list());
  ASSERT_TRUE(ran) << ran.error().full_text();
  EXPECT_EQ(*ran, (std::vector<std::int64_t>{1, 2}));
  auto rows = applied_migrations(*c);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0].description, "create_a");
  EXPECT_EQ((*rows)[1].description, "create_b");
  for (const auto& r : *rows) {
    EXPECT_TRUE(r.success);
    EXPECT_EQ(r.checksum.size(), 48u);
    EXPECT_GE(r.execution_time_ns, 0);
    EXPECT_EQ(r.installed_on.size(), 23u);
  }
  // Succeeds only if table b exists, so it shows that the text itself ran and not just its row.
  EXPECT_TRUE(c->execute(Query("INSERT INTO b (y) VALUES ('1')")));

  auto again = run_migrations(*c, list());
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->empty());
  EXPECT_EQ(applied_migrations(*c)->size(), 2u);
}

TEST_F(MigrateTest, RefusesDamagedOrForeignBookkeeping) {
  struct Case {
    const char* name;
    const char* tamper;
    const ErrorKind* kind;
  };
  // Each statement trips one check: the zeroed checksum keeps its 48 bytes and differs only in
  // content, and version 3 is absent from list().
  const std::vector<Case> cases = {
      {"changed checksum", "UPDATE _tw_migrations SET checksum = zeroblob(48) WHERE version = 1",
       &kMigrationChecksumMismatch},
      {"newer version",
       "INSERT INTO _tw_migrations (version, description, success, checksum, execution_time) "
       "VALUES (3, 'x', 1, zeroblob(48), 0)",
       &kMigrationVersionUnknown},
      {"failed flag", "UPDATE _tw_migrations SET success = 0 WHERE version = 2", &kMigrationDirty},
  };
  for (const auto& k : cases) {
    // A file altered by one case would fail the next case's first run, so each starts from an
    // empty directory.
    std::filesystem::remove_all(dir_.path());
    std::filesystem::create_directories(dir_.path());
    auto c = open();
    ASSERT_TRUE(run_migrations(*c, list()));
    ASSERT_TRUE(c->execute_batch(k.tamper)) << k.name;
    auto r = run_migrations(*c, list());
    ASSERT_FALSE(r) << k.name;
    EXPECT_TRUE(r.error().is(*k.kind)) << k.name << ": " << r.error().full_text();
  }
}

TEST_F(MigrateTest, AFailingTextLeavesNeitherItsTablesNorItsRow) {
  auto c = open();
  auto bad = list();
  // The first statement is valid and the second is cut short, so table c can only be gone
  // afterwards if the transaction was rolled back.
  bad.push_back(Migration::apply(3, "broken", "CREATE TABLE c (z TEXT); CREATE TABLE oops ("));
  auto r = run_migrations(*c, bad);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "while executing migration 3");
  // Versions 1 and 2 were committed in their own transactions before 3 failed, so their rows stay.
  EXPECT_EQ(applied_migrations(*c)->size(), 2u);
  EXPECT_FALSE(c->execute(Query("SELECT * FROM c")));
}

}  // namespace
}  // namespace migrate_test
}  // namespace tw::service::sql
