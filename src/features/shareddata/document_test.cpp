#include "features/shareddata/document.h"
#include "features/shareddata/writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tw::features::shareddata {
namespace {

using common::MediaType;

// A presets-options value whose video sections are `video` (JSON) and whose other types have
// only a section that is not taken.
nlohmann::json options_with_video(const std::string& video) {
  const std::string other = R"({"sections":[{"id":"resolution","options":[]}]})";
  return nlohmann::json::parse(R"({"video":{"sections":)" + video + R"(},"image":)" + other +
                               R"(,"gif":)" + other + R"(,"pdf":)" + other + "}");
}

TEST(SharedDataDocumentTest, TheWorkedExampleIsWrittenAsThesePreciseBytes) {
  const auto presets_options = options_with_video(
      R"([{"id":"quality","options":[{"id":"low","type":"singleSelect"},
          {"id":"medium","type":"singleSelect"},{"id":"custom","type":"range"}]}])");
  const std::vector<ReusablePresetOption> items = {{"A", "N1"}, {"B", "Größe \"x\""}};
  const remote_config_manifest::MediaTypesMapping mapping = {{"mp4", MediaType::video}};
  auto bytes = shared_data_document_bytes(items, presets_options, mapping);
  ASSERT_TRUE(bytes) << bytes.error().full_text();
  EXPECT_EQ(*bytes, R"({
  "version": "1",
  "reusable_presets": {
    "options": [
      {
        "id": "A",
        "title": "N1"
      },
      {
        "id": "B",
        "title": "Größe \"x\""
      }
    ]
  },
  "presets_options": {
    "video": {
      "quality": [
        {
          "type": "low"
        },
        {
          "type": "medium"
        }
      ]
    },
    "image": {},
    "gif": {},
    "pdf": {}
  },
  "media_types_mapping": {
    "mp4": "video"
  }
})");
}

TEST(SharedDataDocumentTest, NoSavedPresetsAndAnUnorderedMappingGiveStableBytes) {
  const auto presets_options = options_with_video("[]");
  remote_config_manifest::MediaTypesMapping mapping;
  for (const char* key : {"png", "gif", "Zip", "pdf"})
    mapping.emplace(key, MediaType::image);
  auto bytes =
      shared_data_document_bytes(std::vector<ReusablePresetOption>{}, presets_options, mapping);
  ASSERT_TRUE(bytes);
  EXPECT_NE(bytes->find("\"options\": []"), std::string::npos);
  // Ascending byte order: the capital letter first.
  const std::string tail = bytes->substr(bytes->find("\"media_types_mapping\""));
  EXPECT_LT(tail.find("\"Zip\""), tail.find("\"gif\""));
  EXPECT_LT(tail.find("\"gif\""), tail.find("\"pdf\""));
  EXPECT_LT(tail.find("\"pdf\""), tail.find("\"png\""));
  EXPECT_NE(bytes->back(), '\n');
}

TEST(SharedDataDocumentTest, PresetsOptionsGiveTheirQualityChoicesOrTheirFailure) {
  const std::string single = R"({"id":"low","type":"singleSelect"})";
  struct Case {
    const char* name;
    nlohmann::json value;
    // The video member as compact JSON, or empty when the case fails.
    std::string video;
    std::vector<std::string> chain;
  };
  const std::vector<Case> cases = {
      {"no quality section",
       options_with_video(R"([{"id":"format","options":[)" + single + "]}]"),
       "{}",
       {}},
      {"letter case",
       options_with_video(R"([{"id":"Quality","options":[)" + single + "]}]"),
       "{}",
       {}},
      {"surrounding blank",
       options_with_video(R"([{"id":" quality","options":[)" + single + "]}]"),
       "{}",
       {}},
      {"no single-select option",
       options_with_video(R"([{"id":"quality","options":[{"id":"c","type":"range"}]}])"),
       "{}",
       {}},
      {"an id listed twice",
       options_with_video(R"([{"id":"quality","options":[)" + single + "," + single + "]}]"),
       R"({"quality":[{"type":"low"},{"type":"low"}]})",
       {}},
      {"two quality sections with choices",
       options_with_video(R"([{"id":"quality","options":[)" + single +
                          R"(]},{"id":"quality","options":[)" + single + "]}]"),
       "",
       {"shared-data-presets-options-section-id-duplicate media_type=video section_id=quality"}},
      {"a second quality section without choices",
       options_with_video(R"([{"id":"quality","options":[)" + single +
                          R"(]},{"id":"quality","options":[]}])"),
       R"({"quality":[{"type":"low"}]})",
       {}},
      {"extra members everywhere",
       [&] {
         auto v = options_with_video(
             R"([{"id":"quality","x":1,"options":[{"id":"low","type":"singleSelect","y":[]}]}])");
         v["extra"] = true;
         v["video"]["z"] = "z";
         return v;
       }(),
       R"({"quality":[{"type":"low"}]})",
       {}},
      {"image missing",
       [&] {
         auto v = options_with_video("[]");
         v.erase("image");
         return v;
       }(),
       "",
       {kPresetsOptionsParseKey, "missing field `image`"}},
      {"a section without options",
       options_with_video(R"([{"id":"quality"}])"),
       "",
       {kPresetsOptionsParseKey, "missing field `options`"}},
      {"an option without type",
       options_with_video(R"([{"id":"quality","options":[{"id":"a"}]}])"),
       "",
       {kPresetsOptionsParseKey, "missing field `type`"}},
      {"a mistyped member",
       options_with_video(R"([{"id":7,"options":[]}])"),
       "",
       {kPresetsOptionsParseKey}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto built = shared_presets_options_from(c.value);
    if (c.video.empty()) {
      ASSERT_FALSE(built);
      ASSERT_GE(built.error().chain().size(), c.chain.size());
      for (std::size_t i = 0; i < c.chain.size(); ++i) {
        // The reader's own text may name where it happened.
        EXPECT_NE(built.error().chain()[i].find(c.chain[i]), std::string::npos)
            << built.error().full_text();
      }
      EXPECT_EQ(built.error().message(), c.chain.front());
      continue;
    }
    ASSERT_TRUE(built) << built.error().full_text();
    EXPECT_EQ(wire::write_json(built->video), c.video);
    EXPECT_EQ(wire::write_json(built->image), "{}");
  }
}

TEST(SharedDataDocumentTest, TheFirstFailedInputIsTheOneReported) {
  const Result<std::vector<ReusablePresetOption>> no_items = fail("media-presets-items-missing");
  const Result<nlohmann::json> no_manifest = fail("remote-config-manifest-not-found");
  const Result<remote_config_manifest::MediaTypesMapping> no_mapping = fail("mapping-unreadable");
  auto r = shared_data_document_bytes(no_items, no_manifest, no_mapping);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().chain(),
            (std::vector<std::string>{"shared-data-reusable-presets-options-build",
                                      "media-presets-items-missing"}));
  r = shared_data_document_bytes(std::vector<ReusablePresetOption>{}, no_manifest, no_mapping);
  EXPECT_EQ(r.error().message(), "shared-data-presets-options-build");
  r = shared_data_document_bytes(std::vector<ReusablePresetOption>{}, options_with_video("[]"),
                                 no_mapping);
  EXPECT_EQ(r.error().chain(), (std::vector<std::string>{"shared-data-media-types-mapping-build",
                                                         "mapping-unreadable"}));
}

}  // namespace
}  // namespace tw::features::shareddata
