/*
 * Checks how single sections of the manifest are read from JSON5 and written back as JSON. Each
 * test passes a short text through `read_section`, or through `section_error` when a refusal is
 * expected, and compares the record, its JSON form or the exact error text. Together the cases fix
 * the rules on missing, null, repeated and unknown members, on number conversion, and on what
 * equality of two records means. The tests share no state.
 */
#include <gtest/gtest.h>

#include "features/remote_config_manifest/manifest.h"
#include "features/remote_config_manifest/test_manifest.h"
#include "utils/wire/json5_reader.h"

namespace tw::features::remote_config_manifest {
namespace {

// Reads one section the way the manifest does: from JSON5 text inside the manifest's scope.
template <class T>
Result<T> read_section(const std::string& text) {
  // Syntax errors end here; errors about the shape of a section come from `read_node` below.
  auto doc = wire::parse_json5(text);
  if (!doc) return std::unexpected(doc.error());
  // The scope must be alive while the nodes are read, so it is a named local that lasts until the
  // function returns.
  Json5ManifestScope scope(*doc);
  return wire::read_node<T>(wire::Node::of(doc->doc));
}

// Returns an empty string when the read unexpectedly succeeds. The EXPECT has recorded the failure
// by then, and the check avoids asking a successful result for its error.
template <class T>
std::string section_error(const std::string& text) {
  auto r = read_section<T>(text);
  EXPECT_FALSE(r);
  return r ? std::string() : r.error().full_text();
}

TEST(AnalyticsFiltersTest, MissingMemberTakesTheDefaultNullSwitchesTheFilterOff) {
  const std::string pattern =
      R"(desktop\.shell\.window_event|desktop\.shell\.media_files\.add|)"
      R"(desktop\.shell\.dependencies\.validation\.start|)"
      R"(desktop\.shell\.dependencies\.download\.start|desktop\.shell\.media_presets\.update)";
  EXPECT_EQ(analytics_event_name_pattern().disallow_analytics_regex, pattern);
  struct Case {
    std::string text;
    std::optional<std::string> regex;
  };
  // Absent and null are different: absent gives the built-in pattern, null gives no filter. An
  // empty string is kept as a string, and "(" shows that reading does not check whether the text
  // is a valid regular expression.
  const std::vector<Case> cases = {
      {"{}", pattern},
      {"{other: 1}", pattern},
      {"{disallow_analytics_regex: null}", std::nullopt},
      {"{disallow_analytics_regex: ''}", ""},
      {"{disallow_analytics_regex: '('}", "("},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = read_section<ClientFiltersConfig>(c.text);
    ASSERT_TRUE(r) << r.error().full_text();
    EXPECT_EQ(r->disallow_analytics_regex, c.regex);
  }
  EXPECT_EQ(section_error<ClientFiltersConfig>("{disallow_analytics_regex: 'a', "
                                               "disallow_analytics_regex: 'b'}"),
            "duplicate field `disallow_analytics_regex`");
  EXPECT_EQ(section_error<ClientFiltersConfig>("{disallow_analytics_regex: 1}"),
            "invalid type: integer `1`, expected a string");
  // A record built in code has no pattern; the default is filled in only on reading. Null is
  // therefore written out explicitly, because leaving the member out would turn the filter back on
  // at the next read.
  EXPECT_EQ(wire::write_json(ClientFiltersConfig{}), R"({"disallow_analytics_regex":null})");
}

TEST(AboutSectionTest, ItemsCarryTheirTagAnywhereAndAreWrittenTagFirst) {
  // The first item has its tag after the title, so the tag must be found before the other members
  // are interpreted. Unknown members such as `icon`, and `text` on a url item, are dropped. The id
  // "site" appears twice and is accepted, and the placeholder in the text stays as it is.
  auto about = read_section<AboutRemoteConfig>(R"({about_metadata: {}, items: [
      {title: "Version", type: "text", text: "${APP_VERSION}", icon: "x"},
      {type: "url", id: "site", title: "Site", url_title: "Open", url: "https://e.org",
       include_in_about: false, text: "not a member of url"},
      {type: "text", id: "site", title: "Again", text: "t", include_in_about: null}]})");
  ASSERT_TRUE(about) << about.error().full_text();
  EXPECT_EQ(
      wire::write_json(*about),
      R"({"about_metadata":{"copyright":null,"credits":null},"items":[)"
      R"({"type":"text","id":null,"title":"Version","text":"${APP_VERSION}","include_in_about":null},)"
      R"({"type":"url","id":"site","title":"Site","url_title":"Open","url":"https://e.org",)"
      R"("include_in_app_menu_help":null,"include_in_primary_menu":null,"include_in_about":false},)"
      R"({"type":"text","id":"site","title":"Again","text":"t","include_in_about":null}]})");
  // The stored copy is read back from this JSON, so writing and reading must lose nothing. Absent
  // flags, written as null, have to come back as absent.
  auto back = wire::read_json<AboutRemoteConfig>(wire::write_json(*about));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, *about);

  auto empty = read_section<AboutRemoteConfig>("{about_metadata: {}, items: []}");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->items.empty());
}

TEST(AboutSectionTest, Refusals) {
  struct Case {
    std::string text;
    std::string error;
  };
  // Tags are matched by exact case, so `Text` is unknown. Flags take only real booleans: neither 0
  // nor the string "true" is converted. The metadata object may be empty, as other cases show, but
  // neither null nor missing.
  const std::vector<Case> cases = {
      {"{about_metadata: {}, items: [{type: 'Text', title: 'a', text: 'b'}]}",
       "unknown variant `Text`, expected `url` or `text`"},
      {"{about_metadata: {}, items: [{title: 'a', text: 'b'}]}", "missing field `type`"},
      {"{about_metadata: {}, items: [{type: 'text', type: 'url', title: 'a', text: 'b'}]}",
       "duplicate field `type`"},
      {"{about_metadata: {}, items: [{type: 'url', title: 'a', url: 'b'}]}",
       "missing field `url_title`"},
      {"{about_metadata: {}, items: [{type: 'text', title: 'a', text: 'b', include_in_about: 0}]}",
       "invalid type: integer `0`, expected a boolean"},
      {"{about_metadata: {}, items: [{type: 'text', title: 'a', text: 'b', include_in_about: "
       "'true'}]}",
       "invalid type: string \"true\", expected a boolean"},
      {"{about_metadata: null, items: []}",
       "invalid type: unit value, expected struct AboutMetadata"},
      {"{items: []}", "missing field `about_metadata`"},
      {"{about_metadata: {}}", "missing field `items`"},
      {"'about'", "invalid type: string \"about\", expected struct AboutRemoteConfig"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(section_error<AboutRemoteConfig>(c.text), c.error);
  }
}

TEST(PlatformToolsSectionTest, FourRequiredStrings) {
  // Required means present, not filled: empty strings pass. The unknown `version` member is
  // ignored and does not reappear in the output.
  auto empty = read_section<PlatformToolsConfig>(
      "{platform_tools_global_symbol: '', console_bridge_global_symbol: '', "
      "sleep_bridge_global_symbol: '', platform_tools_code: '', version: 3}");
  ASSERT_TRUE(empty) << empty.error().full_text();
  EXPECT_EQ(wire::write_json(*empty),
            R"({"platform_tools_global_symbol":"","console_bridge_global_symbol":"",)"
            R"("sleep_bridge_global_symbol":"","platform_tools_code":""})");
  struct Case {
    std::string text;
    std::string error;
  };
  // The third case repeats one member and also lacks the other three. The duplicate is reported
  // because it is met while members are still being read, before missing ones are looked for.
  const std::vector<Case> cases = {
      {"{platform_tools_global_symbol: 'p', console_bridge_global_symbol: 'c', "
       "sleep_bridge_global_symbol: 's'}",
       "missing field `platform_tools_code`"},
      {"{platform_tools_global_symbol: 'p', console_bridge_global_symbol: null, "
       "sleep_bridge_global_symbol: 's', platform_tools_code: ''}",
       "invalid type: unit value, expected a string"},
      {"{platform_tools_global_symbol: 'p', platform_tools_global_symbol: 'q'}",
       "duplicate field `platform_tools_global_symbol`"},
      {"7", "invalid type: integer `7`, expected struct PlatformToolsConfig"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(section_error<PlatformToolsConfig>(c.text), c.error);
  }
}

TEST(ToolsSectionTest, WrittenFormOmitsMacosMembersButAlwaysWritesTheOutputPattern) {
  // The second tool has one legacy member set and the other null. Only the set one is written,
  // while a null `combined_output_regex` is written as null. The unknown `later_member`
  // disappears.
  auto tools = read_section<ExecutableDependenciesConfig>(
      std::string("{executables: [") + testing::kTool +
      R"(, {name: "b", description: "", download_url: "", download_fallback_url: "",
          download_sha256: "", macos_legacy_download_url: "m", macos_legacy_download_sha256: null,
          archive_path: "", healthcheck: {args: [], exit_code: 3, combined_output_regex: null},
          later_member: {x: 1}}]})");
  ASSERT_TRUE(tools) << tools.error().full_text();
  EXPECT_EQ(wire::write_json(*tools),
            R"({"executables":[{"name":"ffmpeg","description":"FFmpeg",)"
            R"("download_url":"https://a.example/f.zip",)"
            R"("download_fallback_url":"https://b.example/f.zip","download_sha256":"abc",)"
            R"("archive_path":"bin/ffmpeg","healthcheck":{"args":["-version"],"exit_code":0,)"
            R"("combined_output_regex":null}},)"
            R"({"name":"b","description":"","download_url":"","download_fallback_url":"",)"
            R"("download_sha256":"","macos_legacy_download_url":"m","archive_path":"",)"
            R"("healthcheck":{"args":[],"exit_code":3,"combined_output_regex":null}}]})");
  auto back = wire::read_json<ExecutableDependenciesConfig>(wire::write_json(*tools));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, *tools);

  // Equality depends on the order of the tools and reaches down into the nested health check.
  ExecutableDependenciesConfig swapped{{tools->executables[1], tools->executables[0]}};
  EXPECT_NE(swapped, *tools);
  ExecutableDependenciesConfig regex = *tools;
  regex.executables[0].healthcheck.combined_output_regex = "ffmpeg";
  EXPECT_NE(regex, *tools);

  std::string without_fallback = testing::kTool;
  // The cut starts at the member's name and is as long as the literal below, which must match the
  // text in `kTool` exactly. If the spacing or the address there changes, the wrong number of
  // characters is removed.
  without_fallback.erase(without_fallback.find("download_fallback_url"),
                         std::string("download_fallback_url: \"https://b.example/f.zip\",").size());
  EXPECT_EQ(
      section_error<ExecutableDependenciesConfig>("{executables: [" + without_fallback + "]}"),
      "missing field `download_fallback_url`");
  EXPECT_EQ(section_error<ExecutableDependenciesConfig>("{executables: {}}"),
            "invalid type: map, expected a sequence");
}

TEST(MediaTypesSectionTest, MappingsCompareByEntriesAndRecordsTakeTheArrayForm) {
  // Both texts hold the same three entries in a different order. `png` and `PNG` are separate
  // keys, so neither counts as a duplicate of the other.
  auto a = read_section<MediaTypesMapping>("{png: 'image', mp4: 'video', PNG: 'image'}");
  auto b = read_section<MediaTypesMapping>("{PNG: 'image', mp4: 'video', png: 'image'}");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
  auto c = read_section<MediaTypesMapping>("{PNG: 'image', mp4: 'gif', png: 'image'}");
  ASSERT_TRUE(c);
  EXPECT_NE(*a, *c);

  // In array form the values are taken by position: video, image, gif, pdf. Numbers are forced
  // into an unsigned 64-bit range: 2.7 loses its fraction and gives 2, -1 becomes 0, and 1e30
  // becomes the largest value, 18446744073709551615.
  auto jobs = read_section<MediaTypeDefaultConcurrentJobsConfig>("[2.7, -1, 1e30, 4]");
  ASSERT_TRUE(jobs) << jobs.error().full_text();
  EXPECT_EQ(wire::write_json(*jobs), R"({"video":2,"image":0,"gif":18446744073709551615,"pdf":4})");
  EXPECT_EQ(section_error<MediaTypeDefaultConcurrentJobsConfig>("{video: 1, image: 1, gif: 1}"),
            "missing field `pdf`");
  // Presets for a media type may have any JSON shape, even null or a string. Object keys come out
  // sorted, `a` before `b`, and the unknown `webp` is dropped.
  auto presets = read_section<PredefinedPresetsConfig>(
      "{video: {b: 1, a: 2}, image: null, "
      "gif: [], pdf: 'x', webp: 1}");
  ASSERT_TRUE(presets);
  EXPECT_EQ(wire::write_json(*presets),
            R"({"video":{"a":2,"b":1},"image":null,"gif":[],"pdf":"x"})");
}

}  // namespace
}  // namespace tw::features::remote_config_manifest
