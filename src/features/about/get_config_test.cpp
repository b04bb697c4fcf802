// The about page's entries through the settings window's IPC, read from a stored manifest as the
// manifest refresh writes it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "features/about/commands.h"
#include "features/about/test_support.h"

namespace tw::features::about {
namespace {

using Json = nlohmann::json;
using ::testing::StartsWith;

constexpr char kMetadata[] = R"({"copyright":"(c) maker","credits":"the crew"})";

TEST(AboutGetConfigTest, EntriesMarkedNotForTheAboutPageAreLeftOutAndTheRestKeepTheirForm) {
  testing::AboutFixture f;
  const std::string meta = R"(about_metadata: {copyright: "(c) maker", credits: "the crew"})";
  const std::string text_none =
      R"({"type":"text","id":"a","title":"A","text":"t","include_in_about":null})";
  const std::string text_true =
      R"({"type":"text","id":"b","title":"B","text":"t","include_in_about":true})";
  const std::string url_null =
      R"({"type":"url","id":"c","title":"C","url_title":"Open","url":"https://e.org",)"
      R"("include_in_app_menu_help":null,"include_in_primary_menu":true,"include_in_about":null})";
  struct Case {
    const char* name;
    std::string items;     // JSON5 of the stored `items`
    std::string answered;  // the answer's "items"
  };
  const Case cases[] = {
      {"none, true and null are kept in order",
       R"([{type: "text", id: "a", title: "A", text: "t"},
           {type: "text", id: "b", title: "B", text: "t", include_in_about: true},
           {type: "url", id: "c", title: "C", url_title: "Open", url: "https://e.org",
            include_in_primary_menu: true, include_in_about: null}])",
       "[" + text_none + "," + text_true + "," + url_null + "]"},
      {"false on a link shown in the help menu is left out",
       R"([{type: "text", id: "a", title: "A", text: "t"},
           {type: "url", title: "H", url_title: "Help", url: "https://e.org/h",
            include_in_app_menu_help: true, include_in_about: false}])",
       "[" + text_none + "]"},
      {"only hidden entries",
       R"([{type: "text", title: "A", text: "t", include_in_about: false},
           {type: "url", title: "H", url_title: "Help", url: "https://e.org/h",
            include_in_about: false}])",
       "[]"},
      {"a text entry without id, its members in any order",
       R"([{include_in_about: true, text: "${APP_VERSION}", title: "Version", type: "text",
            extra: 1}])",
       R"([{"type":"text","id":null,"title":"Version","text":"${APP_VERSION}","include_in_about":true}])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    f.store_manifest_about("{" + meta + ", items: " + c.items + "}");
    const std::string expected =
        std::string(R"({"about_metadata":)") + kMetadata + R"(,"items":)" + c.answered + "}";
    auto answer = f.call("feature_about_get_config");
    ASSERT_TRUE(answer) << answer.error().full_text();
    EXPECT_EQ(*answer, Json::parse(expected));
    // The IPC answer's object keeps no member order; the writer's text does.
    auto direct = f.kv_.run(feature_about_get_config(f.store_));
    ASSERT_TRUE(direct) << direct.error().full_text();
    EXPECT_EQ(wire::write_json(*direct), expected);
  }
  EXPECT_TRUE(f.reports_.keys().empty());
}

TEST(AboutGetConfigTest, WithoutAStoredManifestTheCommandFailsWithTheStoresKey) {
  testing::AboutFixture f;
  auto answer = f.call("feature_about_get_config");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message(),
            "remote-config-manifest-not-found key=remote_config_manifest");
  // A stored manifest that no longer reads fails with the reader's key.
  service::kv_store::KvTable table = f.kv_.table("remote_config_manifest");
  f.kv_.put_sql(table, remote_config_manifest::kManifestKey, R"({"about":5})");
  auto unreadable = f.call("feature_about_get_config");
  ASSERT_FALSE(unreadable);
  EXPECT_THAT(unreadable.error().message(),
              StartsWith("kv-store-get-deserialize key=remote_config_manifest\n\nCaused by:"));
  EXPECT_TRUE(f.reports_.keys().empty());
}

}  // namespace
}  // namespace tw::features::about
