#include "features/watchdirectories/presets_diff.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace tw::features::watchdirectories {
namespace {

using Json = nlohmann::json;

Json parse(const char* text) {
  return Json::parse(text);
}

TEST(PresetsDiffTest, EqualityKnowsIntegersFromFloatsAndIgnoresMemberOrder) {
  struct Case {
    Json a, b;
    bool equal;
  };
  const Case cases[] = {
      {1, 1.0, false},
      {parse("1"), parse("1.0"), false},
      {std::int64_t{5}, std::uint64_t{5}, true},
      {std::int64_t{-1}, std::numeric_limits<std::uint64_t>::max(), false},
      {std::numeric_limits<std::uint64_t>::max(), std::numeric_limits<std::uint64_t>::max(), true},
      {1.5, 1.5, true},
      {parse(R"({"a":1,"b":[1,2]})"), parse(R"({"b":[1,2],"a":1})"), true},
      {parse(R"({"a":1})"), parse(R"({"a":1,"b":null})"), false},
      {parse(R"({"a":{"x":1}})"), parse(R"({"a":{"x":1.0}})"), false},
      {parse("[1,2]"), parse("[2,1]"), false},
      {parse("[1,[2]]"), parse("[1,[2]]"), true},
      {nullptr, nullptr, true},
      {nullptr, false, false},
      {"1", 1, false},
      {true, true, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json_values_equal(c.a, c.b), c.equal) << c.a.dump() << " " << c.b.dump();
    EXPECT_EQ(json_values_equal(c.b, c.a), c.equal) << c.b.dump() << " " << c.a.dump();
  }
}

TEST(PresetsDiffTest, TheDifferenceKeepsNewAndChangedMembersAndTheMergePutsThemBack) {
  const Json baseline = parse(R"({"a":1,"b":{"x":1,"y":2}})");
  struct Case {
    const char* next;
    const char* difference;
    const char* merged;
  };
  const Case cases[] = {
      {R"({"a":1})", "{}", R"({"a":1,"b":{"x":1,"y":2}})"},
      {R"({"a":2})", R"({"a":2})", R"({"a":2,"b":{"x":1,"y":2}})"},
      {R"({"a":1.0})", R"({"a":1.0})", R"({"a":1.0,"b":{"x":1,"y":2}})"},
      {R"({"b":{"x":1}})", R"({"b":{"x":1}})", R"({"a":1,"b":{"x":1,"y":2}})"},
      {R"({"a":null})", R"({"a":null})", R"({"b":{"x":1,"y":2}})"},
      {R"({"c":[1]})", R"({"c":[1]})", R"({"a":1,"b":{"x":1,"y":2},"c":[1]})"},
  };
  for (const auto& c : cases) {
    auto difference = media_presets_difference(baseline, parse(c.next));
    ASSERT_TRUE(difference) << c.next;
    EXPECT_TRUE(json_values_equal(*difference, parse(c.difference)))
        << c.next << " gave " << difference->dump();
    const Json merged = media_presets_merge(baseline, *difference);
    EXPECT_TRUE(json_values_equal(merged, parse(c.merged))) << c.next << " read " << merged.dump();
  }
}

TEST(PresetsDiffTest, OnlyObjectsHaveADifferenceAndNullSidesMergeAsTheOther) {
  for (const char* next : {"[]", R"("s")", "null", "1"}) {
    auto r = media_presets_difference(parse("{}"), parse(next));
    ASSERT_FALSE(r) << next;
    EXPECT_EQ(r.error().full_text(), kPresetsNextNotObjectKey);
  }
  auto r = media_presets_difference(parse("[]"), parse("{}"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().full_text(), kPresetsBaselineNotObjectKey);
  EXPECT_EQ(media_presets_merge(nullptr, parse(R"({"a":null})")), parse(R"({"a":null})"));
  EXPECT_EQ(media_presets_merge(parse(R"({"a":1})"), nullptr), parse(R"({"a":1})"));
  EXPECT_EQ(media_presets_merge(nullptr, nullptr), nullptr);
}

}  // namespace
}  // namespace tw::features::watchdirectories
