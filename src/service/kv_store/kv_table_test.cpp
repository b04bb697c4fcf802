#include "service/kv_store/kv_table.h"

#include "platform/credentials/memory_credential_store.h"
#include "service/sql/test_support.h"

#include <gtest/gtest.h>

#include <limits>

namespace tw::service::kv_store {

struct StoredPreset {
  std::string name;
  std::uint64_t quality = 0;
  std::optional<std::string> note;
};
constexpr auto wire_description(wire::For<StoredPreset>) {
  using namespace wire;
  return record("StoredPreset", field("name", &StoredPreset::name),
                field("quality", &StoredPreset::quality), field("note", &StoredPreset::note));
}

namespace {

namespace asio = boost::asio;
using sql::testing::TempDir;

class KvTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tw::runtime::block_on(callers_, kv_store_create_table(table_)).has_value());
  }

  template <class T>
  Result<std::optional<T>> get(const std::string& key) {
    return tw::runtime::block_on(callers_, kv_store_get<T>(table_, key));
  }
  template <class T>
  Result<void> set(const std::string& key, const T& value) {
    return tw::runtime::block_on(callers_, kv_store_set<T>(table_, key, value));
  }
  std::string stored(const std::string& key) {
    return tw::runtime::block_on(callers_, kv_store_get_text(table_, key))->value_or("<absent>");
  }
  void store_text(const std::string& key, const std::string& text) {
    ASSERT_TRUE(tw::runtime::block_on(callers_, kv_store_set_text(table_, key, text)).has_value());
  }

  TempDir dir_{"kvt"};
  asio::thread_pool callers_{2};
  asio::thread_pool blocking_{2};
  KvDatabase db_{
      (dir_.path() / "kv.db").string(),
      sql::DatabaseEncryptionKey(std::make_shared<platform::credentials::MemoryCredentialStore>()),
      false, blocking_.get_executor()};
  KvTable table_ = *kv_store_table_new(db_, "things");
};

TEST_F(KvTableTest, GetOfMissingKeyIsAbsentAndSetUpsertsOneRow) {
  auto missing = get<std::uint64_t>("output_file_counter");
  ASSERT_TRUE(missing.has_value());
  EXPECT_FALSE(missing->has_value());

  ASSERT_TRUE(set<std::uint64_t>("output_file_counter", 0));
  EXPECT_EQ(stored("output_file_counter"), "0");
  ASSERT_TRUE(set<std::uint64_t>("output_file_counter", 42));
  EXPECT_EQ(get<std::uint64_t>("output_file_counter")->value_or(0), 42u);
  EXPECT_EQ(tw::runtime::block_on(callers_, kv_store_entries(table_))->size(), 1u);

  EXPECT_TRUE(
      tw::runtime::block_on(callers_, kv_store_has(table_, "output_file_counter")).value_or(false));
  ASSERT_TRUE(tw::runtime::block_on(callers_, kv_store_delete(table_, "output_file_counter")));
  ASSERT_TRUE(tw::runtime::block_on(
      callers_, kv_store_delete(table_, "output_file_counter")));  // absent: fine
  EXPECT_FALSE(
      tw::runtime::block_on(callers_, kv_store_has(table_, "output_file_counter")).value_or(true));
  // Creating an existing table changes nothing.
  ASSERT_TRUE(set<std::uint64_t>("kept", 1));
  ASSERT_TRUE(tw::runtime::block_on(callers_, kv_store_create_table(table_)));
  EXPECT_EQ(stored("kept"), "1");
}

TEST_F(KvTableTest, IntegerRowsAcceptOnlyWholeNumbersInTheU64Range) {
  const std::string key = "media_type_concurrent_jobs__MediaType::Video";
  const std::pair<const char*, std::optional<std::uint64_t>> cases[] = {
      {"0", 0},
      {"18446744073709551615", std::numeric_limits<std::uint64_t>::max()},
      {" 7 \n", 7},
      {"18446744073709551616", std::nullopt},
      {"-1", std::nullopt},
      {"1.0", std::nullopt},
      {"1e3", std::nullopt},
      {"\"5\"", std::nullopt},
      {"true", std::nullopt},
      {"5 x", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    store_text(key, text);
    auto r = get<std::uint64_t>(key);
    if (expected) {
      ASSERT_TRUE(r.has_value()) << text << ": " << r.error().full_text();
      EXPECT_EQ(r->value_or(1), *expected) << text;
    } else {
      ASSERT_FALSE(r.has_value()) << text;
      EXPECT_EQ(r.error().message(), "kv-store-get-deserialize key=" + key) << text;
      EXPECT_GE(r.error().chain().size(), 2u);
    }
  }
}

TEST_F(KvTableTest, TextsRecordsAndFreeValuesRoundTrip) {
  ASSERT_TRUE(set<std::string>("text", "h\xC3\xA9 \"quoted\"\n"));
  EXPECT_EQ(stored("text"), "\"h\xC3\xA9 \\\"quoted\\\"\\n\"");
  EXPECT_EQ(get<std::string>("text")->value_or(""), "h\xC3\xA9 \"quoted\"\n");

  const StoredPreset preset{"small", 70, std::nullopt};
  ASSERT_TRUE(set("preset", preset));
  EXPECT_EQ(stored("preset"), R"({"name":"small","quality":70,"note":null})");
  auto back = get<StoredPreset>("preset");
  ASSERT_TRUE(back.has_value() && back->has_value());
  EXPECT_EQ((*back)->name, "small");
  EXPECT_EQ((*back)->quality, 70u);

  store_text("preset", R"({"quality":70})");
  auto broken = get<StoredPreset>("preset");
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().chain(), (std::vector<std::string>{"kv-store-get-deserialize key=preset",
                                                              "missing field `name`"}));

  const auto free = nlohmann::json::parse(R"({"b":[1,2.5,"x"],"a":{"n":null}})");
  ASSERT_TRUE(set("free", free));
  EXPECT_EQ(stored("free"), R"({"a":{"n":null},"b":[1,2.5,"x"]})");
  EXPECT_EQ(get<nlohmann::json>("free")->value_or(nullptr), free);
}

TEST_F(KvTableTest, KeysWithQuotesSemicolonsAndSqlWordsAreOrdinaryTexts) {
  const std::vector<std::string> keys = {
      "it's", "say \"hi\"", "a; DROP TABLE things; --", "' OR '1'='1", "SELECT value FROM things",
      ""};
  for (std::size_t i = 0; i < keys.size(); ++i) {
    ASSERT_TRUE(set<std::uint64_t>(keys[i], i)) << keys[i];
  }
  for (std::size_t i = 0; i < keys.size(); ++i) {
    EXPECT_EQ(get<std::uint64_t>(keys[i])->value_or(99), i) << keys[i];
  }
  auto entries = tw::runtime::block_on(callers_, kv_store_entries(table_));
  ASSERT_TRUE(entries.has_value());
  std::vector<std::string> found;
  for (const auto& [key, value] : *entries)
    found.push_back(key);
  std::sort(found.begin(), found.end());
  auto expected = keys;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(found, expected);
}

TEST_F(KvTableTest, SeveralTextsReadTogetherComeInTheKeysOrderWithAbsentOnesEmpty) {
  store_text("b", "2");
  store_text("a' OR '1'='1", "\"quoted\"");
  store_text("c", "3");
  using Texts = std::vector<std::optional<std::string>>;
  const std::vector<std::string> keys = {"c", "missing", "a' OR '1'='1", "b", "c"};
  EXPECT_EQ(tw::runtime::block_on(callers_, kv_store_get_texts(table_, keys)),
            (Texts{"3", std::nullopt, "\"quoted\"", "2", "3"}));
  EXPECT_EQ(tw::runtime::block_on(callers_, kv_store_get_texts(table_, {})), Texts{});

  // Each text then reads as a single get reads it.
  store_text("bad", "not json");
  auto texts = tw::runtime::block_on(callers_, kv_store_get_texts(table_, {"b", "bad", "none"}));
  ASSERT_TRUE(texts.has_value());
  EXPECT_EQ(kv_store_read_text<std::uint64_t>((*texts)[0], "b").value(), 2u);
  EXPECT_EQ(kv_store_read_text<std::uint64_t>((*texts)[1], "bad").error().message(),
            get<std::uint64_t>("bad").error().message());
  EXPECT_FALSE(kv_store_read_text<std::uint64_t>((*texts)[2], "none").value().has_value());
}

// The rows named by a stored id come with the id the database read, whatever the id's row holds:
// a caller compares that id with its own reading before it takes the rows for its keys.
// Once on a table small enough for the process to keep, once on one read from the database at
// every call: both answer alike.
TEST_F(KvTableTest, RowsNamedByAStoredIdComeWithTheIdTheDatabaseRead) {
  KvTable big = *kv_store_table_new(db_, "big_things");
  ASSERT_TRUE(tw::runtime::block_on(callers_, kv_store_create_table(big)).has_value());
  ASSERT_TRUE(
      tw::runtime::block_on(callers_, kv_store_set_text(big, "filler", std::string(1'100'000, 'f')))
          .has_value());
  for (const KvTable& table : {table_, big}) {
    const auto put = [&](const std::string& key, const std::string& text) {
      ASSERT_TRUE(tw::runtime::block_on(callers_, kv_store_set_text(table, key, text)));
    };
    put("list", "[1]");
    put("p_a_x", "\"ax\"");
    put("p_a_y", "\"ay\"");
    put("p_\u00e9'_x", "\"ex\"");
    using Texts = std::vector<std::optional<std::string>>;
    struct Case {
      std::optional<std::string> id_text;
      std::optional<std::string> name;
      Texts named;
    };
    const std::vector<Case> cases = {
        {"\"a\"", "a", {"\"ax\"", "\"ay\"", std::nullopt}},
        // An escaped id names the rows of the id it decodes to.
        {"\"\\u00e9'\"", "\u00e9'", {"\"ex\"", std::nullopt, std::nullopt}},
        {"\"none\"", "none", {std::nullopt, std::nullopt, std::nullopt}},
        // Neither a text that is no JSON nor a JSON value that is no string names anything, and
        // neither fails the read.
        {"not json", std::nullopt, {std::nullopt, std::nullopt, std::nullopt}},
        {"7", std::nullopt, {std::nullopt, std::nullopt, std::nullopt}},
        {std::nullopt, std::nullopt, {std::nullopt, std::nullopt, std::nullopt}},
    };
    for (const Case& c : cases) {
      const std::string label = table.name() + " " + c.id_text.value_or("-");
      if (c.id_text)
        put("id", *c.id_text);
      else
        ASSERT_TRUE(tw::runtime::block_on(callers_, kv_store_delete(table, "id")).has_value());
      auto read = tw::runtime::block_on(
          callers_, kv_store_get_texts_and_named(table, {"list", "id", "missing"}, "id", "p_",
                                                 {"_x", "_y", "_z"}));
      ASSERT_TRUE(read.has_value()) << read.error().debug_text();
      EXPECT_EQ(read->texts, (Texts{"[1]", c.id_text, std::nullopt})) << label;
      EXPECT_EQ(read->name, c.name) << label;
      EXPECT_EQ(read->named, c.named) << label;
      auto single = tw::runtime::block_on(callers_, kv_store_get_text(table, "id"));
      ASSERT_TRUE(single.has_value());
      EXPECT_EQ(*single, c.id_text) << label;
      auto has = tw::runtime::block_on(callers_, kv_store_has(table, "id"));
      ASSERT_TRUE(has.has_value());
      EXPECT_EQ(*has, c.id_text.has_value()) << label;
    }
  }
}

TEST_F(KvTableTest, ReadsFailOnceTheDatabaseIsClosed) {
  store_text("k", "1");
  ASSERT_EQ(stored("k"), "1");
  tw::runtime::block_on(callers_, kv_store_close(db_));
  EXPECT_FALSE(tw::runtime::block_on(callers_, kv_store_get_text(table_, "k")).has_value());
  EXPECT_FALSE(tw::runtime::block_on(callers_, kv_store_has(table_, "k")).has_value());
}

TEST_F(KvTableTest, NestingOf127LevelsReadsAnd128Fails) {
  const auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  store_text("deep", nested(127));
  EXPECT_TRUE(get<nlohmann::json>("deep").has_value());
  EXPECT_EQ(tw::runtime::block_on(callers_, kv_store_values(table_))->size(), 1u);

  store_text("deep", nested(128));
  auto r = get<nlohmann::json>("deep");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "kv-store-get-deserialize key=deep");
  EXPECT_NE(r.error().full_text().find("recursion limit exceeded"), std::string::npos);
  auto values = tw::runtime::block_on(callers_, kv_store_values(table_));
  ASSERT_FALSE(values.has_value());
  EXPECT_EQ(values.error().message(), "kv-store-values-deserialize");
}

TEST_F(KvTableTest, ValuesAndEntriesListEverythingOrFailAsAWhole) {
  EXPECT_TRUE(tw::runtime::block_on(callers_, kv_store_values(table_))->empty());
  EXPECT_TRUE(tw::runtime::block_on(callers_, kv_store_entries(table_))->empty());

  ASSERT_TRUE(set<std::uint64_t>("a", 1));
  ASSERT_TRUE(set<std::string>("b", "two"));
  auto values = tw::runtime::block_on(callers_, kv_store_values(table_));
  ASSERT_EQ(values->size(), 2u);
  auto entries = tw::runtime::block_on(callers_, kv_store_entries(table_));
  ASSERT_EQ(entries->size(), 2u);
  for (const auto& [key, value] : *entries) {
    EXPECT_EQ(value, key == "a" ? nlohmann::json(1) : nlohmann::json("two"));
  }

  store_text("c", "not json");
  auto bad_values = tw::runtime::block_on(callers_, kv_store_values(table_));
  ASSERT_FALSE(bad_values.has_value());
  EXPECT_EQ(bad_values.error().message(), "kv-store-values-deserialize");
  auto bad_entries = tw::runtime::block_on(callers_, kv_store_entries(table_));
  ASSERT_FALSE(bad_entries.has_value());
  EXPECT_EQ(bad_entries.error().message(), "kv-store-entries-deserialize");
}

// The listings come in the table's row order whether the rows are kept in memory or read by a
// statement (a table that writes grew too large to keep): a new key last, a key set again in its
// place.
TEST_F(KvTableTest, ListingsComeInTheTablesRowOrderKeptOrNot) {
  KvTable big = *kv_store_table_new(db_, "big_things");
  ASSERT_TRUE(tw::runtime::block_on(callers_, kv_store_create_table(big)).has_value());
  const std::string filler = "\"" + std::string(1'100'000, 'f') + "\"";
  for (const KvTable& table : {table_, big}) {
    const auto put = [&](const std::string& key, const std::string& text) {
      ASSERT_TRUE(tw::runtime::block_on(callers_, kv_store_set_text(table, key, text)));
    };
    // Loaded before the writes below, so that they change what is kept; the large table's filler
    // then grows it past what is kept.
    ASSERT_TRUE(tw::runtime::block_on(callers_, kv_store_get_text(table, "x")).has_value());
    if (table.name() == big.name()) put("filler", filler);
    put("b", "1");
    put("c", "2");
    put("a", "3");
    put("b", "4");
    ASSERT_TRUE(tw::runtime::block_on(callers_, kv_store_delete(table, "c")));
    put("c", "5");
    put("d", "6");
    ASSERT_TRUE(tw::runtime::block_on(callers_, kv_store_delete(table, "d")));
    auto entries = tw::runtime::block_on(callers_, kv_store_entries(table));
    ASSERT_TRUE(entries.has_value()) << entries.error().debug_text();
    std::vector<std::pair<std::string, nlohmann::json>> expected = {{"b", 4}, {"a", 3}, {"c", 5}};
    if (table.name() == big.name())
      expected.insert(expected.begin(), {"filler", nlohmann::json::parse(filler)});
    EXPECT_EQ(*entries, expected) << table.name();
    auto values = tw::runtime::block_on(callers_, kv_store_values(table));
    ASSERT_TRUE(values.has_value());
    ASSERT_EQ(values->size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
      EXPECT_EQ((*values)[i], expected[i].second) << table.name() << " " << i;
  }
}

TEST_F(KvTableTest, OperationsOnATableNotCreatedFailUnderTheirOwnContext) {
  auto other = *kv_store_table_new(db_, "never_created");
  const std::string no_table = "no such table: never_created (sqlite error 1)";
  using Chain = std::vector<std::string>;
  EXPECT_EQ(
      tw::runtime::block_on(callers_, kv_store_get<std::uint64_t>(other, "k")).error().chain(),
      (Chain{"kv-store-get k", no_table}));
  EXPECT_EQ(tw::runtime::block_on(callers_, kv_store_get_texts(other, {"k", "l"})).error().chain(),
            (Chain{"kv-store-get k", no_table}));
  EXPECT_EQ(
      tw::runtime::block_on(callers_, kv_store_set<std::uint64_t>(other, "k", 1)).error().chain(),
      (Chain{"kv-store-set", no_table}));
  EXPECT_EQ(tw::runtime::block_on(callers_, kv_store_has(other, "k")).error().chain(),
            (Chain{"kv-store-has", no_table}));
  EXPECT_EQ(tw::runtime::block_on(callers_, kv_store_delete(other, "k")).error().chain(),
            (Chain{"kv-store-delete", no_table}));
  EXPECT_EQ(tw::runtime::block_on(callers_, kv_store_values(other)).error().chain(),
            (Chain{"kv-store-values", no_table}));
  EXPECT_EQ(tw::runtime::block_on(callers_, kv_store_entries(other)).error().chain(),
            (Chain{"kv-store-entries", no_table}));
}

TEST_F(KvTableTest, TableNamesStartWithALowerCaseLetterThenLettersDigitsOrUnderscores) {
  const std::pair<const char*, bool> cases[] = {{"user_settings", true}, {"a", true},
                                                {"t2_x9", true},         {"", false},
                                                {"Users", false},        {"user-settings", false},
                                                {"1table", false},       {"_table", false},
                                                {"t\"x", false},         {"t x", false},
                                                {"t\xC3\xA9", false}};
  for (const auto& [name, valid] : cases) {
    auto t = kv_store_table_new(db_, name);
    EXPECT_EQ(t.has_value(), valid) << name;
    if (valid) {
      EXPECT_EQ(t->quoted(), std::string("\"") + name + "\"");
    } else {
      EXPECT_EQ(t.error().full_text(), std::string("kv-store-invalid-table-name ") + name);
    }
  }
}

}  // namespace
}  // namespace tw::service::kv_store
