#include "features/deps/metadata_storage.h"

#include "features/deps/test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tw::features::deps {
namespace {

using ::testing::ElementsAre;
using ::testing::StartsWith;

class MetadataStoreTest : public ::testing::Test {
 protected:
  MetadataStoreTest() {
    testing::DepsFixture::check(f_.run(deps_metadata_store_init_table(store_)));
  }

  std::optional<std::string> row(const std::string& name) {
    auto text = f_.run(service::kv_store::kv_store_get_text(store_.table(), name));
    if (!text) throw std::runtime_error(text.error().full_text());
    return *text;
  }
  void set_row(const std::string& name, const std::string& text) {
    testing::DepsFixture::check(
        f_.run(service::kv_store::kv_store_set_text(store_.table(), name, text)));
  }

  static DependencyMetadataRecord downloaded() {
    return {.download_url = "https://a.example/F.zip",
            .download_sha256 = "abc",
            .app_managed_executable_sha256 = "def"};
  }

  testing::DepsFixture f_;
  MetadataStorage store_ = f_.metadata;
};

TEST_F(MetadataStoreTest, ADownloadsRecordHasTheFourRequiredMembersInOrder) {
  auto none = f_.run(deps_metadata_store_get(store_, "ffmpeg"));
  ASSERT_TRUE(none) << none.error().full_text();
  EXPECT_FALSE(*none);

  ASSERT_TRUE(f_.run(deps_metadata_store_set(store_, "ffmpeg", downloaded())));
  EXPECT_EQ(row("ffmpeg"), R"({"schema_version":1,"download_url":"https://a.example/F.zip",)"
                           R"("download_sha256":"abc","app_managed_executable_sha256":"def"})");
  auto back = f_.run(deps_metadata_store_get(store_, "ffmpeg"));
  ASSERT_TRUE(back && *back);
  EXPECT_EQ(**back, downloaded());
  EXPECT_FALSE((*back)->last_successful_healthcheck_sha256);
  EXPECT_FALSE((*back)->licences_markdown);
  EXPECT_FALSE((*back)->licences_executable_sha256);
  // The key is the name as given: another spelling has no row.
  auto other = f_.run(deps_metadata_store_get(store_, "FFmpeg"));
  ASSERT_TRUE(other);
  EXPECT_FALSE(*other);
}

TEST_F(MetadataStoreTest, StoredValuesReadByTheRecordRules) {
  const std::string required =
      R"("download_url":"u","download_sha256":"s","app_managed_executable_sha256":"e")";
  struct Row {
    std::string text;
    // The licences text read back, or the innermost failure text for a value that does not read.
    std::optional<std::string> licences;
    std::string failure;
  };
  const Row rows[] = {
      {R"({"schema_version":1,)" + required + R"(,"licences_markdown":null})", std::nullopt, ""},
      {R"({"schema_version":1,)" + required + R"(,"licences_markdown":"# L","more":[1]})", "# L",
       ""},
      {R"({"schema_version":1,"download_url":"u","download_sha256":"s"})", std::nullopt,
       "missing field `app_managed_executable_sha256`"},
      {R"({"schema_version":-1,)" + required + "}", std::nullopt, "invalid"},
      {R"({"schema_version":1.5,)" + required + "}", std::nullopt, "invalid"},
      {R"({"schema_version":4294967296,)" + required + "}", std::nullopt, "invalid"},
      {R"({"schema_version":1,"schema_version":1,)" + required + "}", std::nullopt,
       "duplicate field `schema_version`"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.text);
    set_row("ffmpeg", r.text);
    auto got = f_.run(deps_metadata_store_get(store_, "ffmpeg"));
    if (r.failure.empty()) {
      ASSERT_TRUE(got) << got.error().full_text();
      ASSERT_TRUE(*got);
      EXPECT_EQ((*got)->licences_markdown, r.licences);
      continue;
    }
    ASSERT_FALSE(got);
    EXPECT_THAT(got.error().chain(),
                ElementsAre("deps-metadata-store-get name=ffmpeg",
                            "kv-store-get-deserialize key=ffmpeg", StartsWith(r.failure)));
    // The row stays as it was.
    EXPECT_EQ(row("ffmpeg"), r.text);
  }
}

TEST_F(MetadataStoreTest, AnUnknownMemberIsGoneAfterTheNextWrite) {
  set_row("ffmpeg", R"({"extra":true,"schema_version":1,"download_url":"u","download_sha256":"s",)"
                    R"("app_managed_executable_sha256":"e"})");
  ASSERT_TRUE(f_.run(deps_metadata_store_record_healthcheck(store_, "ffmpeg", "AB", "lic")));
  EXPECT_EQ(row("ffmpeg"),
            R"({"schema_version":1,"download_url":"u","download_sha256":"s",)"
            R"("app_managed_executable_sha256":"e","last_successful_healthcheck_sha256":"ab",)"
            R"("licences_markdown":"lic","licences_executable_sha256":"ab"})");
}

TEST_F(MetadataStoreTest, RecordingAHealthCheckNeedsARowAndKeepsTheRequiredMembers) {
  auto missing = f_.run(deps_metadata_store_record_healthcheck(store_, "ffmpeg", "ab", "lic"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().chain(),
            std::vector<std::string>{"deps-metadata-store-record-missing name=ffmpeg"});
  EXPECT_FALSE(row("ffmpeg"));

  ASSERT_TRUE(f_.run(deps_metadata_store_set(store_, "ffmpeg", downloaded())));
  // Lower-cased, not trimmed; the licence text as given.
  ASSERT_TRUE(f_.run(
      deps_metadata_store_record_healthcheck(store_, "ffmpeg", " 0A9fE ", "\n# Licences\n\n")));
  auto got = f_.run(deps_metadata_store_get(store_, "ffmpeg"));
  ASSERT_TRUE(got && *got);
  auto expected = downloaded();
  expected.last_successful_healthcheck_sha256 = " 0a9fe ";
  expected.licences_executable_sha256 = " 0a9fe ";
  expected.licences_markdown = "\n# Licences\n\n";
  EXPECT_EQ(**got, expected);

  // A later download replaces the row as a whole.
  ASSERT_TRUE(f_.run(deps_metadata_store_set(store_, "ffmpeg", downloaded())));
  got = f_.run(deps_metadata_store_get(store_, "ffmpeg"));
  EXPECT_EQ(**got, downloaded());
}

TEST_F(MetadataStoreTest, AnInvalidTableNameFailsTheConstruction) {
  auto bad = deps_metadata_store_new(f_.db, "Dependencies");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().chain(),
            (std::vector<std::string>{"deps-metadata-store-init",
                                      "kv-store-invalid-table-name Dependencies"}));
}

TEST(DepsNormalizeTest, ChecksumsAreTrimmedAndLowerCasedAddressesOnlyTrimmed) {
  struct Row {
    const char* in;
    const char* url;
    const char* sha256;
  };
  const Row rows[] = {
      {"  ABCdef09 \t\n", "ABCdef09", "abcdef09"},
      {"\u00a0https://A.example/X.zip\u2003", "https://A.example/X.zip", "https://a.example/x.zip"},
      {"a b", "a b", "a b"},
      {"", "", ""},
      {"\u00c4", "\u00c4", "\u00c4"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.in);
    EXPECT_EQ(deps_normalize_url(r.in), r.url);
    EXPECT_EQ(deps_normalize_sha256(r.in), r.sha256);
  }
}

}  // namespace
}  // namespace tw::features::deps

namespace tw::features::deps {
namespace sha256_equal_test {

TEST(DepsNormalizeTest, ChecksumsCompareWithoutLetterCaseOnly) {
  struct Row {
    const char* a;
    const char* b;
    bool equal;
  };
  const Row rows[] = {
      {"ab09", "AB09", true}, {"ab09", "ab09 ", false},        {"ab09", "ab0", false},
      {"", "", true},         {"\xc3\xa4", "\xc3\x84", false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.a) + " " + r.b);
    EXPECT_EQ(deps_sha256_equal(r.a, r.b), r.equal);
  }
}

}  // namespace sha256_equal_test
}  // namespace tw::features::deps
