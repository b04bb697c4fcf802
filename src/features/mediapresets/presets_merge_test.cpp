/*
 * Runs a table of base, override and expected result through the merge, covering both null ends,
 * removed members, nested objects and values that replace the base whole.
 */
#include "features/mediapresets/presets_merge.h"

#include <gtest/gtest.h>

namespace tw::features::mediapresets {
namespace {

TEST(MediaPresetsMerge, FollowsMergePatchWithNullEnds) {
  struct Case {
    const char* base;
    const char* override_value;
    const char* merged;
  } cases[] = {
      {R"({"quality":80,"resolution":720})", R"({"resolution":null})", R"({"quality":80})"},
      {"null", R"({"quality":null})", R"({"quality":null})"},
      {R"({"quality":80})", "null", R"({"quality":80})"},
      {R"({"quality":80})", "[1,2]", "[1,2]"},
      {"5", R"({"a":{"b":null,"c":1}})", R"({"a":{"c":1}})"},
      {R"({"a":{"b":1,"c":2}})", R"({"a":{"b":3}})", R"({"a":{"b":3,"c":2}})"},
      {R"({"a":{"b":1}})", R"({"a":7})", R"({"a":7})"},
  };
  // Comparing parsed values keeps member order and spacing out of the result, and the streamed
  // texts name the row that failed.
  for (const auto& c : cases) {
    EXPECT_EQ(media_presets_merge_values(nlohmann::json::parse(c.base),
                                         nlohmann::json::parse(c.override_value)),
              nlohmann::json::parse(c.merged))
        << c.base << " + " << c.override_value;
  }
}

}  // namespace
}  // namespace tw::features::mediapresets
