#include "features/mediapresets/normalize.h"

#include <gtest/gtest.h>

#include "features/mediapresets/store_test_support.h"

namespace tw::features::mediapresets::normalize_test {
namespace {

using common::MediaType;
using nlohmann::json;
using testing::kPredefinedV1;
using testing::kPredefinedV2;
using testing::predefined_of;
using testing::StoreFixture;

TEST(MediaPresetsNormalizeTest, MissingTopLevelMembersAreCopiedAndNothingElseChanges) {
  struct Case {
    const char* name;
    std::string presets;
    std::string predefined;
    std::string expected;  // the presets afterwards, or the failure's key
    bool changed = false;
  };
  const Case cases[] = {
      {"not an object is refused first", "[1]", "[2]", kPresetsNotObjectKey},
      {"null is not an object", "null", "{}", kPresetsNotObjectKey},
      {"predefined not an object", "{}", R"(["quality"])", kPredefinedNotObjectKey},
      {"a missing member is copied", R"({"quality":{"type":"low"}})",
       R"({"quality":{"type":"high"},"resolution":{"type":"1x","scale":[1,2]}})",
       R"({"quality":{"type":"low"},"resolution":{"scale":[1,2],"type":"1x"}})", true},
      {"an own member of another kind stays", R"({"quality":5})",
       R"({"quality":{"type":"high"},"resolution":null})", R"({"quality":5,"resolution":null})",
       true},
      {"extra and null members stay", R"({"extra":[1],"quality":null})",
       R"({"quality":{"type":"high"}})", R"({"extra":[1],"quality":null})"},
      {"nested objects are not compared", R"({"quality":{"type":"low"}})",
       R"({"quality":{"type":"high","fine":true}})", R"({"quality":{"type":"low"}})"},
  };
  for (const auto& c : cases) {
    json presets = json::parse(c.presets);
    auto changed = media_presets_normalize_against_predefined(presets, json::parse(c.predefined));
    if (c.expected == kPresetsNotObjectKey || c.expected == kPredefinedNotObjectKey) {
      ASSERT_FALSE(changed) << c.name;
      EXPECT_EQ(changed.error().full_text(), c.expected) << c.name;
      EXPECT_EQ(presets, json::parse(c.presets)) << c.name;
      continue;
    }
    ASSERT_TRUE(changed) << c.name << ": " << changed.error().full_text();
    EXPECT_EQ(*changed, c.changed) << c.name;
    EXPECT_EQ(presets.dump(), c.expected) << c.name;
  }
}

class ItemPresetsTest : public ::testing::Test {
 protected:
  ItemPresetsTest() {
    f_.put(std::string(kItemsKey), R"([{"id":"a","displayName":"A","orderIndex":0},)"
                                   R"({"id":"b","displayName":"B","orderIndex":1}])");
  }
  Result<json> read(const std::string& id, MediaType type) {
    return f_.run(media_presets_get_item_presets(*f_.store, id, type));
  }
  StoreFixture f_;
};

TEST_F(ItemPresetsTest, WithoutARowThePredefinedValueIsStoredAsItIs) {
  for (const std::string predefined : {"{}", "[1, {a: null}]", "null", "\"text\""}) {
    f_.set_manifest(std::string("{video: {}, image: {}, gif: ") + predefined + ", pdf: {}}");
    f_.clear_rows();
    f_.put(std::string(kItemsKey), R"([{"id":"a","displayName":"A","orderIndex":0}])");
    const json expected = predefined_of(
        std::string("{video: {}, image: {}, gif: ") + predefined + ", pdf: {}}", MediaType::gif);
    auto normalized = f_.run(media_presets_normalize_reusable(*f_.store, "a", MediaType::gif));
    ASSERT_TRUE(normalized) << predefined << ": " << normalized.error().full_text();
    EXPECT_TRUE(normalized->changed);
    EXPECT_EQ(normalized->presets.dump(), expected.dump());
    EXPECT_EQ(f_.text(StoreFixture::presets_key("a", MediaType::gif)), expected.dump());
  }
}

TEST_F(ItemPresetsTest, ARowIsRewrittenOnlyWhenMembersWereAdded) {
  f_.set_manifest(kPredefinedV1);
  // Stored loosely, so that a rewrite shows.
  const std::string complete = R"({ "quality" : {"type":"low"} })";
  f_.put(StoreFixture::presets_key("a", MediaType::video), complete);
  EXPECT_EQ(read("a", MediaType::video)->dump(), R"({"quality":{"type":"low"}})");
  EXPECT_EQ(f_.text(StoreFixture::presets_key("a", MediaType::video)), complete);

  f_.set_manifest(kPredefinedV2);
  EXPECT_EQ(read("a", MediaType::video)->dump(),
            R"({"quality":{"type":"low"},"resolution":{"type":"1x"}})");
  EXPECT_EQ(f_.text(StoreFixture::presets_key("a", MediaType::video)),
            R"({"quality":{"type":"low"},"resolution":{"type":"1x"}})");
}

TEST_F(ItemPresetsTest, FailuresOfTheRuleTheManifestAndTheItem) {
  f_.set_manifest(kPredefinedV2);
  f_.put(StoreFixture::presets_key("a", MediaType::image), "[1]");
  auto refused = read("a", MediaType::image);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().chain(),
            (std::vector<std::string>{kNormalizeReusableKey, kPresetsNotObjectKey}));
  EXPECT_EQ(f_.text(StoreFixture::presets_key("a", MediaType::image)), "[1]");

  auto gone = read("ghost", MediaType::image);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().full_text(), "media-presets-item-missing");

  f_.set_manifest(std::nullopt);
  auto no_manifest = read("b", MediaType::pdf);
  ASSERT_FALSE(no_manifest);
  EXPECT_EQ(no_manifest.error().message(), predefinedpresets::kGetPresetsKey);
  EXPECT_EQ(f_.text(StoreFixture::presets_key("b", MediaType::pdf)), std::nullopt);
}

TEST_F(ItemPresetsTest, PresetsFromOutsideAreCompletedAsACopyAndNeverStored) {
  f_.set_manifest(kPredefinedV2);
  const auto before = f_.rows();
  auto completed = f_.run(media_presets_normalize_with_predefined(
      f_.store->predefined(), json{{"quality", {{"type", "low"}}}}, MediaType::video));
  ASSERT_TRUE(completed) << completed.error().full_text();
  EXPECT_EQ(completed->dump(), R"({"quality":{"type":"low"},"resolution":{"type":"1x"}})");
  auto refused = f_.run(
      media_presets_normalize_with_predefined(f_.store->predefined(), json(3), MediaType::video));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().chain(),
            (std::vector<std::string>{kNormalizeWithPredefinedKey, kPresetsNotObjectKey}));
  EXPECT_EQ(f_.rows(), before);
}

TEST_F(ItemPresetsTest, NormalizingAllStopsAtTheFirstFailureAndKeepsEarlierWrites) {
  f_.set_manifest(kPredefinedV2);
  f_.put(StoreFixture::presets_key("a", MediaType::video), R"({"quality":{"type":"low"}})");
  f_.put(StoreFixture::presets_key("a", MediaType::gif), R"("not an object")");
  auto all = f_.run(media_presets_normalize_all(*f_.store));
  ASSERT_FALSE(all);
  EXPECT_EQ(all.error().message(), kNormalizeReusableKey);
  // Video and image of "a" came first; gif of "a" failed; pdf of "a" and all of "b" were not
  // reached.
  EXPECT_EQ(f_.text(StoreFixture::presets_key("a", MediaType::video)),
            R"({"quality":{"type":"low"},"resolution":{"type":"1x"}})");
  EXPECT_EQ(f_.text(StoreFixture::presets_key("a", MediaType::image)),
            predefined_of(kPredefinedV2, MediaType::image).dump());
  EXPECT_EQ(f_.text(StoreFixture::presets_key("a", MediaType::pdf)), std::nullopt);
  EXPECT_EQ(f_.text(StoreFixture::presets_key("b", MediaType::video)), std::nullopt);

  f_.put(StoreFixture::presets_key("a", MediaType::gif), "{}");
  EXPECT_EQ(f_.run(media_presets_normalize_all(*f_.store)), true);
  EXPECT_EQ(f_.run(media_presets_normalize_all(*f_.store)), false);
}

}  // namespace
}  // namespace tw::features::mediapresets::normalize_test
