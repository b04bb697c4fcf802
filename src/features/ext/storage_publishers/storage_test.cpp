/*
 * Runs the publishers store's coroutines against a key-value table and compares the raw rows, as
 * key and JSON text, with what each operation must leave. Tests build their state through the
 * store, or write row text straight into the table with put_sql, which also admits rows the
 * store's own writes do not produce. Most checks look from two sides, at the returned value or
 * error and at the whole row map, so a stray or lost row fails a test as much as a wrong answer
 * does.
 */
#include "features/ext/storage_publishers/storage.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "service/kv_store/test_support.h"
#include "utils/wire/wire.h"

namespace tw::features::ext::storage_publishers {
namespace {

using Rows = std::map<std::string, std::string>;

// The two ids differ, so the records sit under "publisher:tw" and "publisher:other" and writing
// one never replaces the other.
const Publisher kTw{"tw", "Tarnwhistle", "https://example.org", "S0VZ"};
const Publisher kOther{"other", "Other", "https://other.example", "T1RI"};

// Serializes through Entry, since stored rows carry its "type" tag. The first test compares the
// same row with literal JSON and with this helper, which ties the helper to the stored format.
std::string publisher_text(const Publisher& p) {
  return wire::write_json(Entry(PublisherEntry{p}));
}
// The name goes into the JSON only; the row's key is chosen by the caller. That lets a test store
// link_text("b", "tw") under "extension:a" to get a link whose name and key disagree.
std::string link_text(const std::string& name, const std::string& id,
                      VerificationStatus status = VerificationStatus::verified) {
  return wire::write_json(Entry(ExtensionLink{name, id, status}));
}

// gtest builds a new fixture object for each test. The helpers turn store calls into plain
// synchronous steps.
class PublishersStoreTest : public ::testing::Test {
 protected:
  // Returns the coroutine's finished result, so test bodies remain ordinary functions. They have
  // to: gtest's ASSERT macros leave with a plain return, which a coroutine does not allow.
  template <class T>
  T run(boost::asio::awaitable<T> task) {
    return f_.run(std::move(task));
  }
  // A failed ASSERT here ends only this helper. The failure is recorded, but the calling test goes
  // on with its next line.
  void link(const std::string& name, const Publisher& p,
            VerificationStatus status = VerificationStatus::verified) {
    auto r = run(ext_publishers_set_extension_publisher(store_, name, p, status));
    ASSERT_TRUE(r) << r.error().full_text();
  }
  void unlink(const std::string& name) {
    auto r = run(ext_publishers_remove_extension_link(store_, name));
    ASSERT_TRUE(r) << r.error().full_text();
  }
  // The map is sorted by key, so comparisons do not depend on the order in which rows were
  // written.
  Rows rows() { return f_.rows(table_); }

  // Members are initialized in declaration order: table_ is made from f_ and store_ from table_,
  // so the three must stay in this order.
  service::kv_store::testing::KvFixture f_;
  service::kv_store::KvTable table_ = f_.table("extensions_publishers");
  Storage store_{table_};
};

TEST_F(PublishersStoreTest, APublisherRowLivesAsLongAsSomeLinkNamesIt) {
  link("video-ext", kTw);
  link("gif-ext", kTw, VerificationStatus::unknown);
  // One publisher and one link are spelled out as literal JSON, which fixes field names and field
  // order. The extra parentheses keep the commas inside the braces from splitting the macro's
  // arguments.
  EXPECT_EQ(
      rows(),
      (Rows{{"publisher:tw", R"({"type":"publisher","publisher":{"id":"tw",)"
                             R"("name":"Tarnwhistle","url":"https://example.org",)"
                             R"("publicKey":"S0VZ"}})"},
            {"extension:video-ext", R"({"type":"extensionLink","extension_name":"video-ext",)"
                                    R"("publisher_id":"tw","verification_status":"verified"})"},
            {"extension:gif-ext", link_text("gif-ext", "tw", VerificationStatus::unknown)}}));
  // Both extensions share the record of "tw", yet this one reads as unknown while "video-ext" is
  // verified: the status belongs to the link, not to the publisher.
  auto found = run(ext_publishers_get_extension_publisher(store_, "gif-ext"));
  ASSERT_TRUE(found) << found.error().full_text();
  EXPECT_EQ(*found, std::make_pair(kTw, VerificationStatus::unknown));

  // "gif-ext" still names "tw", so only the link goes; the next unlink removes the last reference
  // and the record with it.
  unlink("video-ext");
  EXPECT_EQ(rows(),
            (Rows{{"publisher:tw", publisher_text(kTw)},
                  {"extension:gif-ext", link_text("gif-ext", "tw", VerificationStatus::unknown)}}));
  unlink("gif-ext");
  EXPECT_EQ(rows(), Rows{});
}

TEST_F(PublishersStoreTest, LinkingAgainMovesTheLinkAndDropsAnOldPublisherOnlyWithItsLastLink) {
  link("a", kTw);
  link("b", kTw);
  // "a" moves from "tw" to "other" while "b" still names "tw", so both records stay. Moving "b" as
  // well takes the last link from "tw" and its record disappears.
  link("a", kOther);
  EXPECT_EQ(rows(), (Rows{{"publisher:tw", publisher_text(kTw)},
                          {"publisher:other", publisher_text(kOther)},
                          {"extension:a", link_text("a", "other")},
                          {"extension:b", link_text("b", "tw")}}));
  link("b", kOther);
  EXPECT_EQ(rows(), (Rows{{"publisher:other", publisher_text(kOther)},
                          {"extension:a", link_text("a", "other")},
                          {"extension:b", link_text("b", "other")}}));

  // The same id again: one record, the latest import's name, url and key.
  const Publisher renamed{"other", "Renamed", "https://renamed.example", "TkVX"};
  // Old and new publisher id are equal here, so the cleanup after relinking must not drop the
  // record just written. The link of "b" keeps its verified status although "a" becomes unknown.
  link("a", renamed, VerificationStatus::unknown);
  EXPECT_EQ(rows(), (Rows{{"publisher:other", publisher_text(renamed)},
                          {"extension:a", link_text("a", "other", VerificationStatus::unknown)},
                          {"extension:b", link_text("b", "other")}}));
  auto id = run(ext_publishers_get_extension_publisher_id(store_, "a"));
  ASSERT_TRUE(id);
  EXPECT_EQ(*id, "other");
}

TEST_F(PublishersStoreTest, AnExtensionWithoutLinkHasNothingToReadOrRemove) {
  link("a", kTw);
  const Rows before = rows();
  unlink("never-imported");
  EXPECT_EQ(rows(), before);
  auto id = run(ext_publishers_get_extension_publisher_id(store_, "never-imported"));
  ASSERT_TRUE(id);
  // Absence is a successful Result holding an empty optional, so callers must check both layers.
  EXPECT_EQ(*id, std::nullopt);
  auto found = run(ext_publishers_get_extension_publisher(store_, "never-imported"));
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, std::nullopt);
}

TEST_F(PublishersStoreTest, ALinkStoredWithoutStatusReadsAsUnknown) {
  f_.put_sql(table_, "publisher:tw", publisher_text(kTw));
  // Besides lacking the status, this row has its fields in another order than the store writes, so
  // it also shows that they are found by name.
  f_.put_sql(table_, "extension:a",
             R"({"publisher_id":"tw","extension_name":"a","type":"extensionLink"})");
  auto found = run(ext_publishers_get_extension_publisher(store_, "a"));
  ASSERT_TRUE(found) << found.error().full_text();
  EXPECT_EQ(*found, std::make_pair(kTw, VerificationStatus::unknown));
}

TEST_F(PublishersStoreTest, APublisherIsReadByItsIdAlone) {
  f_.put_sql(table_, "publisher:tw", publisher_text(kTw));
  // A valid link stored under a publisher key: the row parses as an Entry but is the wrong kind,
  // which must be a failure and not "none".
  f_.put_sql(table_, "publisher:odd", link_text("a", "tw"));
  struct Case {
    const char* id;
    std::optional<Publisher> found;
    const char* failure;  // "" when the read succeeds
  };
  const Case cases[] = {
      {"tw", kTw, ""},
      {"absent", std::nullopt, ""},
      {"odd", std::nullopt, "store-cli-extensions-publishers-invalid-publisher-entry"},
  };
  for (const auto& c : cases) {
    auto r = run(ext_publishers_get_publisher(store_, c.id));
    // Tests the first character, so an empty failure text selects the success branch.
    if (*c.failure) {
      ASSERT_FALSE(r) << c.id;
      EXPECT_EQ(r.error().message(), c.failure);
    } else {
      ASSERT_TRUE(r) << c.id << ": " << r.error().full_text();
      EXPECT_EQ(*r, c.found) << c.id;
    }
  }
}

// Rows a store never writes, each with what every reading operation says of it.
TEST_F(PublishersStoreTest, BrokenRowsFailTheirReadersAndDeleteNothing) {
  struct Case {
    const char* name;
    Rows stored;
    const char* get_id;       // failure text, or the id
    const char* get;          // failure text of the full get
    const char* remove_link;  // failure text, or "" for success
  };
  // The cases keep only pointers into this string, so it must outlive them and stay unmodified.
  const std::string mismatch = "store-cli-extensions-publishers-extension-link-id-mismatch";
  // Reading the id needs the link alone, so it still gives "tw" when the publisher row is gone or
  // holds a link; the full get fails there because it goes on to the record. Removing the link
  // succeeds in those two cases and fails when the link itself is unreadable.
  const std::vector<Case> cases = {
      {"link of A naming B",
       {{"publisher:tw", publisher_text(kTw)}, {"extension:a", link_text("b", "tw")}},
       mismatch.c_str(),
       mismatch.c_str(),
       mismatch.c_str()},
      {"publisher row gone",
       {{"extension:a", link_text("a", "tw")}},
       "tw",
       "store-cli-extensions-publishers-publisher-missing",
       ""},
      {"publisher under an extension key",
       {{"publisher:tw", publisher_text(kTw)}, {"extension:a", publisher_text(kTw)}},
       "store-cli-extensions-publishers-invalid-extension-link-entry",
       "store-cli-extensions-publishers-invalid-extension-link-entry",
       "store-cli-extensions-publishers-invalid-extension-link-entry"},
      {"link under a publisher key",
       {{"publisher:tw", link_text("x", "tw")}, {"extension:a", link_text("a", "tw")}},
       "tw",
       "store-cli-extensions-publishers-invalid-publisher-entry",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share one fixture, so each must start from an empty table.
    f_.sql("DELETE FROM " + table_.quoted());
    for (const auto& [key, text] : c.stored)
      f_.put_sql(table_, key, text);

    auto id = run(ext_publishers_get_extension_publisher_id(store_, "a"));
    // Folds the three outcomes, an id, no link and a failure, into one string to compare with the
    // expected text.
    EXPECT_EQ(id ? id->value_or("none") : id.error().full_text(), c.get_id);
    auto found = run(ext_publishers_get_extension_publisher(store_, "a"));
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error().full_text(), c.get);
    // Checked before the removal, which may change the rows, so a difference here can only come
    // from the two reads.
    EXPECT_EQ(rows(), c.stored);

    auto removed = run(ext_publishers_remove_extension_link(store_, "a"));
    if (std::string(c.remove_link).empty()) {
      EXPECT_TRUE(removed) << removed.error().full_text();
      EXPECT_FALSE(rows().contains("extension:a"));
    } else {
      ASSERT_FALSE(removed);
      EXPECT_EQ(removed.error().full_text(), c.remove_link);
      EXPECT_EQ(rows(), c.stored);
    }
  }
}

TEST_F(PublishersStoreTest, TheUnusedPublisherScanSkipsJsonThatIsNoEntryButNotText) {
  f_.put_sql(table_, "publisher:tw", publisher_text(kTw));
  f_.put_sql(table_, "publisher:other", publisher_text(kOther));
  f_.put_sql(table_, "extension:b", link_text("b", "other"));
  // This row has no "type" and is therefore no Entry. Its publisher_id "tw" does not count as a
  // reference, so "tw" can be removed below, whereas "other" is kept by the proper link of "b".
  f_.put_sql(table_, "extension:x", R"({"extension_name":"x","publisher_id":"tw"})");
  auto kept = run(ext_publishers_remove_unreferenced_publisher(store_, "other"));
  ASSERT_TRUE(kept) << kept.error().full_text();
  EXPECT_TRUE(rows().contains("publisher:other"));
  auto removed = run(ext_publishers_remove_unreferenced_publisher(store_, "tw"));
  ASSERT_TRUE(removed) << removed.error().full_text();
  EXPECT_FALSE(rows().contains("publisher:tw"));

  f_.put_sql(table_, "publisher:tw", publisher_text(kTw));
  // Text that does not parse as JSON makes the scan fail before it can tell whether "tw" is
  // referenced, so the record must stay.
  f_.put_sql(table_, "extension:y", "not json");
  const Rows before = rows();
  auto failed = run(ext_publishers_remove_unreferenced_publisher(store_, "tw"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "kv-store-values-deserialize");
  EXPECT_EQ(rows(), before);
}

TEST_F(PublishersStoreTest, AFailedPublisherWriteWritesNothing) {
  // The publisher record is written first, so refusing it ends the operation before any link is
  // attempted and the table stays empty.
  f_.refuse_writes(table_, "publisher:");
  auto r =
      run(ext_publishers_set_extension_publisher(store_, "a", kTw, VerificationStatus::verified));
  ASSERT_FALSE(r);
  // ASSERT stops the test here if the chain is too short, which keeps the indexing below in range.
  ASSERT_GE(r.error().chain().size(), 3u);
  EXPECT_EQ(r.error().chain()[0], "store-cli-extensions-publishers-serialize-publisher-error");
  EXPECT_EQ(r.error().chain()[1], "kv-store-set");
  EXPECT_NE(r.error().full_text().find("refused by test"), std::string::npos);
  EXPECT_EQ(rows(), Rows{});
}

TEST_F(PublishersStoreTest, AFailedLinkWriteLeavesThePublisherRecord) {
  link("a", kTw);
  f_.refuse_writes(table_, "extension:");
  // An upsert over an existing link is refused as well as a new one.
  for (const char* name : {"a", "b"}) {
    auto r = run(
        ext_publishers_set_extension_publisher(store_, name, kOther, VerificationStatus::verified));
    ASSERT_FALSE(r) << name;
    ASSERT_GE(r.error().chain().size(), 3u);
    EXPECT_EQ(r.error().chain()[0],
              "store-cli-extensions-publishers-serialize-extension-link-error");
    EXPECT_EQ(r.error().chain()[1], "kv-store-set");
  }
  // The old publisher is dropped only after the link write succeeds, so "a" still names "tw" and
  // that record survives beside the new one of "other".
  EXPECT_EQ(rows(), (Rows{{"publisher:tw", publisher_text(kTw)},
                          {"publisher:other", publisher_text(kOther)},
                          {"extension:a", link_text("a", "tw")}}));
}

TEST_F(PublishersStoreTest, AFailedTableCreationCarriesTheStoreError) {
  // An index of that name makes CREATE TABLE IF NOT EXISTS fail.
  f_.sql("CREATE TABLE other_rows (k TEXT)");
  f_.sql("CREATE INDEX extensions_publishers_copy ON other_rows (k)");
  // Making the handle succeeds despite the name clash; the error appears only when the table is
  // created.
  auto t = service::kv_store::kv_store_table_new(f_.db, "extensions_publishers_copy");
  ASSERT_TRUE(t);
  auto r = run(ext_publishers_create_table(Storage(*t)));
  ASSERT_FALSE(r);
  ASSERT_GE(r.error().chain().size(), 3u);
  EXPECT_EQ(r.error().chain()[0], "store-init-cli-extensions-publishers-table");
  EXPECT_EQ(r.error().chain()[1], "kv-store-create-table name=extensions_publishers_copy");
  EXPECT_NE(r.error().full_text().find("already an index named extensions_publishers_copy"),
            std::string::npos);
  // Created already: nothing to do.
  EXPECT_TRUE(run(ext_publishers_create_table(store_)));
}

}  // namespace
}  // namespace tw::features::ext::storage_publishers
