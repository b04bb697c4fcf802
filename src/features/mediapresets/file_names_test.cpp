#include "features/mediapresets/file_names.h"

#include <gtest/gtest.h>

namespace tw::features::mediapresets {
namespace {

using Opt = std::optional<std::string>;

TEST(FileNames, NameAndExtensionText) {
  struct Case {
    const char* path;
    Opt name;
    Opt extension;
  } cases[] = {
      {"/in/Clip.final.MOV", "Clip.final.MOV", "MOV"},
      {"C:\\Videos\\clip.mp4", "clip.mp4", "mp4"},
      {"/in/README", "README", "README"},
      {"/in/name.", "name.", ""},
      {"/in/folder/", "folder", "folder"},
      {"/in/a.b/.", "a.b", "b"},
      {"C:\\", std::nullopt, std::nullopt},
      {"/", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"/in/..", std::nullopt, std::nullopt},
      {"/in/bad\xFF.png", "bad\xEF\xBF\xBD.png", "png"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(file_name_text(c.path), c.name) << c.path;
    EXPECT_EQ(file_name_extension_text(c.path), c.extension) << c.path;
  }
}

TEST(SkipRules, NormalisesEntries) {
  EXPECT_EQ(skip_rule_normalize_extension("  .png  "), Opt("png"));
  EXPECT_EQ(skip_rule_normalize_extension("..JPG"), Opt("jpg"));
  EXPECT_EQ(skip_rule_normalize_extension("..."), std::nullopt);
  EXPECT_EQ(skip_rule_normalize_extension(" \t "), std::nullopt);
  EXPECT_EQ(skip_rule_normalize_extension(". png"), Opt(" png"));
  EXPECT_EQ(skip_rule_normalize_extension("\xC3\x89X"), Opt("\xC3\x89x"));
  EXPECT_EQ(skip_rule_normalize_media_type_entry(" VIDEO "), Opt("video"));
  EXPECT_EQ(skip_rule_normalize_media_type_entry(" * "), Opt("*"));
  EXPECT_EQ(skip_rule_normalize_media_type_entry(""), std::nullopt);
  EXPECT_EQ(skip_rule_normalize_extension_entry(" * "), Opt("*"));
  EXPECT_EQ(skip_rule_normalize_extension_entry(" .MP4"), Opt("mp4"));
}

TEST(SkipRules, ReadsListsAndNamesTheInvalidMember) {
  auto read = [](const char* member, const char* json, SkipRuleNormalizer normalize) {
    auto value = nlohmann::json::parse(json);
    return skip_rule_read_list(3, "r1", member, &value, normalize);
  };
  EXPECT_EQ(read("media_types", R"(["video","VIDEO"," video","video"])",
                 skip_rule_normalize_media_type_entry),
            SkipRuleListRead(SkipRuleList{"video"}));
  EXPECT_EQ(read("media_types", "[]", skip_rule_normalize_media_type_entry),
            SkipRuleListRead(SkipRuleUnrestricted{}));
  EXPECT_EQ(skip_rule_read_list(0, std::nullopt, "media_types", nullptr,
                                skip_rule_normalize_media_type_entry),
            SkipRuleListRead(SkipRuleUnrestricted{}));

  struct Case {
    const char* member;
    const char* json;
    const char* message;
  } invalid[] = {
      {"media_types", R"("video")", "rule media_types must be an array when present"},
      {"media_types", "null", "rule media_types must be an array when present"},
      {"input_extensions", R"(["mp4",5])", "rule input_extensions must contain only strings"},
      {"output_extensions", R"(["png",".."])", "rule output_extensions contains an empty value"},
  };
  for (const auto& c : invalid) {
    EXPECT_EQ(read(c.member, c.json, skip_rule_normalize_extension_entry),
              SkipRuleListRead(SkipRuleInvalid{3, "r1", c.message}))
        << c.json;
  }
}

TEST(SkipRules, MatchesWildcardLists) {
  EXPECT_TRUE(matches_wildcard_list(std::nullopt, "video"));
  EXPECT_TRUE(matches_wildcard_list(SkipRuleList{"*"}, "anything"));
  EXPECT_TRUE(matches_wildcard_list(SkipRuleList{"image", "video"}, "video"));
  EXPECT_FALSE(matches_wildcard_list(SkipRuleList{"image"}, "video"));
  EXPECT_FALSE(matches_wildcard_list(SkipRuleList{"Video"}, "video"));
}

}  // namespace
}  // namespace tw::features::mediapresets
