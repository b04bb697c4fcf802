#include "features/remote_config_manifest/manifest.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/thread_pool.hpp>

#include <limits>

#include "features/remote_config_manifest/manifest_store.h"
#include "features/remote_config_manifest/test_manifest.h"
#include "features/remote_config_manifest/test_store.h"
#include "lib/runtime/block_on.h"

namespace tw::features::remote_config_manifest {
namespace manifest_test {
namespace {

using testing::manifest_text;

RemoteConfigManifest read5(const std::string& text) {
  auto r = remote_config_manifest_from_json5(text);
  EXPECT_TRUE(r) << r.error().full_text();
  return r ? std::move(*r) : RemoteConfigManifest{};
}

std::string error5(const std::string& text) {
  auto r = remote_config_manifest_from_json5(text);
  EXPECT_FALSE(r);
  return r ? std::string() : r.error().full_text();
}

TEST(ManifestTest, StoredCopyReadsBackAndKeepsMemberOrder) {
  const RemoteConfigManifest m = read5(manifest_text());
  const std::string stored = wire::write_json(m);
  auto back = wire::read_json<RemoteConfigManifest>(stored);
  ASSERT_TRUE(back) << back.error().full_text();
  EXPECT_EQ(wire::write_json(*back), stored);

  const auto members = nlohmann::ordered_json::parse(stored);
  std::vector<std::string> names;
  for (const auto& [k, v] : members.items())
    names.push_back(k);
  std::vector<std::string> expected;
  for (const auto& [k, v] : testing::default_members())
    expected.push_back(k);
  EXPECT_EQ(names, expected);

  EXPECT_EQ(m.js_platform.platform_tools_global_symbol, "platform");
  EXPECT_EQ(m.media_types_mapping.at("png"), common::MediaType::image);
  EXPECT_EQ(m.media_type_default_concurrent_jobs.of(common::MediaType::image), 4u);
  EXPECT_EQ(m.dependencies_sideloaded.at("linux-x64").executables.at(0).name, "ffmpeg");
  EXPECT_EQ(m.result_size_explanation_banner_threshold_percent, 95.0);
}

TEST(ManifestTest, DocumentLevelRefusals) {
  struct Case {
    std::string name;
    std::string text;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"missing presets_options", manifest_text({}, {"presets_options"}),
       "missing field `presets_options`"},
      {"first missing in member order", manifest_text({}, {"predefined_presets", "js_platform"}),
       "missing field `js_platform`"},
      {"duplicate about",
       "{about: " + testing::default_members()[1].second + ", " + manifest_text().substr(1),
       "duplicate field `about`"},
      {"number in retry order", manifest_text({{"quality_size_retry_order", R"(["a", 1])"}}),
       "invalid type: integer `1`, expected a string"},
      {"string threshold",
       manifest_text({{"result_size_explanation_banner_threshold_percent", R"("95")"}}),
       "invalid type: string \"95\", expected f64"},
      {"top-level array", "[1]", "invalid type: sequence, expected struct RemoteConfigManifest"},
      {"top-level string", "'x'",
       "invalid type: string \"x\", expected struct RemoteConfigManifest"},
      {"top-level number", "5", "invalid type: integer `5`, expected struct RemoteConfigManifest"},
      {"Video", manifest_text({{"media_types_mapping", R"({mp4: "Video"})"}}),
       "unknown variant `Video`, expected one of `video`, `image`, `gif`, `pdf`"},
      {"media type as number", manifest_text({{"media_types_mapping", "{mp4: 1}"}}),
       "invalid type: integer `1`, expected variant identifier"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error5(c.text), c.error);
  }
  auto stored_array = wire::read_json<RemoteConfigManifest>("[]");
  ASSERT_FALSE(stored_array);
  EXPECT_EQ(stored_array.error().message(),
            "invalid type: sequence, expected struct RemoteConfigManifest");
}

TEST(ManifestTest, UnknownMembersAreSkippedWhateverTheirValue) {
  const std::string text =
      "{About: 1, extra: {deep: [[[{x: NaN}]], 'y'], z: null}, " + manifest_text().substr(1);
  const RemoteConfigManifest m = read5(text);
  EXPECT_EQ(wire::write_json(m), wire::write_json(read5(manifest_text())));
}

TEST(ManifestTest, ThresholdIsOptionalAndWrittenAsNullWhenAbsentOrNotFinite) {
  const std::string key = "result_size_explanation_banner_threshold_percent";
  struct Case {
    std::optional<std::string> value;  // none: member left out
    std::optional<double> read;
    std::string stored;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, "null"},
      {"null", std::nullopt, "null"},
      {"Infinity", inf, "null"},
      {"-Infinity", -inf, "null"},
      {"0x10", 16.0, "16.0"},
      {"100.5", 100.5, "100.5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.value_or("(absent)"));
    const std::string text = c.value ? manifest_text({{key, *c.value}}) : manifest_text({}, {key});
    const RemoteConfigManifest m = read5(text);
    EXPECT_EQ(m.result_size_explanation_banner_threshold_percent, c.read);
    const auto stored = nlohmann::json::parse(wire::write_json(m));
    ASSERT_TRUE(stored.contains(key));
    EXPECT_EQ(stored[key].dump(), c.stored == "16.0" ? "16.0" : c.stored);
    auto back = wire::read_json<RemoteConfigManifest>(wire::write_json(m));
    ASSERT_TRUE(back);
    if (c.read && std::isfinite(*c.read)) {
      EXPECT_EQ(back->result_size_explanation_banner_threshold_percent, c.read);
    } else {
      EXPECT_FALSE(back->result_size_explanation_banner_threshold_percent);
    }
  }
}

TEST(ManifestTest, FreeValuesKeepIntegersAndTurnNonFiniteNumbersIntoNull) {
  const RemoteConfigManifest m = read5(manifest_text({
      {"presets_options", "null"},
      {"quality_size_retry_skip_scenarios",
       "[1, 1.0, 0x10, -2, Infinity, NaN, {b: -Infinity, a: 1e2}]"},
      {"predefined_presets", "{video: {b: 2, a: +1, a: 3}, image: [.5], gif: null, pdf: 'x'}"},
  }));
  EXPECT_TRUE(m.presets_options.is_null());
  EXPECT_EQ(wire::write_json(m.quality_size_retry_skip_scenarios),
            R"([1,1.0,16,-2,null,null,{"a":100.0,"b":null}])");
  EXPECT_EQ(wire::write_json(m.predefined_presets),
            R"({"video":{"a":3,"b":2},"image":[0.5],"gif":null,"pdf":"x"})");
  EXPECT_FALSE(
      presets_options_quality_has_option(m.presets_options, common::MediaType::video, "low"));
}

TEST(ManifestTest, Json5IntegerMembersAreTruncatedAndClampedWhileStoredJsonIsStrict) {
  constexpr auto kMin = std::numeric_limits<std::int32_t>::min();
  constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
  constexpr auto kU64Max = std::numeric_limits<std::uint64_t>::max();
  auto with_exit_code = [](const std::string& v) {
    std::string tool = testing::kTool;
    tool.replace(tool.find("exit_code: 0"), 12, "exit_code: " + v);
    return manifest_text(
        {{"dependencies_sideloaded", "{'linux-x64': {executables: [" + tool + "]}}"}});
  };
  auto with_video_jobs = [](const std::string& v) {
    return manifest_text(
        {{"media_type_default_concurrent_jobs", "{video: " + v + ", image: 1, gif: 1, pdf: 1}"}});
  };
  struct ExitCase {
    std::string text;
    std::optional<std::int32_t> code;
  };
  const std::vector<ExitCase> exit_cases = {
      {"1.9", 1},  {"-1.9", -1}, {"-1e12", kMin}, {"Infinity", kMax},   {"-Infinity", kMin},
      {"NaN", 0},  {"0x10", 16}, {"-0x10", -16},  {"0xFFFFFFFF", kMax}, {"0x100000000", {}},
      {"'1'", {}}, {"null", {}}, {"true", {}},    {"[1]", {}},          {"2147483648", kMax},
  };
  for (const auto& c : exit_cases) {
    SCOPED_TRACE("exit_code " + c.text);
    auto r = remote_config_manifest_from_json5(with_exit_code(c.text));
    ASSERT_EQ(r.has_value(), c.code.has_value()) << (r ? "" : r.error().full_text());
    if (r) {
      EXPECT_EQ(r->dependencies_sideloaded.at("linux-x64").executables[0].healthcheck.exit_code,
                *c.code);
    }
  }
  struct CountCase {
    std::string text;
    std::optional<std::uint64_t> count;
  };
  const std::vector<CountCase> count_cases = {
      {"2.7", 2},
      {"-1", 0},
      {"1e30", kU64Max},
      {"4", 4},
      {"Infinity", kU64Max},
      {"NaN", 0},
      {"18446744073709551616", kU64Max},
      {"0xFFFFFFFF", 0xFFFFFFFFu},
      {"0x1FFFFFFFF", {}},
      {"'4'", {}},
      {"null", {}},
  };
  for (const auto& c : count_cases) {
    SCOPED_TRACE("count " + c.text);
    auto r = remote_config_manifest_from_json5(with_video_jobs(c.text));
    ASSERT_EQ(r.has_value(), c.count.has_value()) << (r ? "" : r.error().full_text());
    if (r) {
      EXPECT_EQ(r->media_type_default_concurrent_jobs.video, *c.count);
      // The stored copy holds the integer and reads back strictly.
      auto back = wire::read_json<RemoteConfigManifest>(wire::write_json(*r));
      ASSERT_TRUE(back) << back.error().full_text();
      EXPECT_EQ(back->media_type_default_concurrent_jobs.video, *c.count);
    }
  }
  EXPECT_EQ(error5(with_exit_code("0x100000000")),
            "invalid value: hexadecimal `0x100000000`, expected a hexadecimal number of at most "
            "32 bits");
  EXPECT_FALSE(remote_config_manifest_from_json5(with_video_jobs("1e400")));

  // The same values in the stored JSON copy fail.
  const std::string stored = wire::write_json(read5(manifest_text()));
  for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
           {R"("exit_code":0)", R"("exit_code":1.9)"},
           {R"("exit_code":0)", R"("exit_code":2147483648)"},
           {R"("exit_code":0)", R"("exit_code":1e0)"},
           {R"("video":1,)", R"("video":2.7,)"},
           {R"("video":1,)", R"("video":-1,)"}}) {
    SCOPED_TRACE(to);
    std::string bad = stored;
    ASSERT_NE(bad.find(from), std::string::npos);
    bad.replace(bad.find(from), from.size(), to);
    EXPECT_FALSE(wire::read_json<RemoteConfigManifest>(bad));
  }
}

TEST(ManifestTest, RepeatedKeysInMapsKeepTheLaterValueWhileRecordsRefuseThem) {
  const RemoteConfigManifest m = read5(manifest_text({
      {"dependencies_sideloaded", "{'linux-x64': {executables: []}, 'linux-x64': {executables: [" +
                                      std::string(testing::kTool) + "]}}"},
      {"media_types_mapping", "{png: 'image', png: 'gif'}"},
  }));
  EXPECT_EQ(m.dependencies_sideloaded.at("linux-x64").executables.size(), 1u);
  EXPECT_EQ(m.media_types_mapping.at("png"), common::MediaType::gif);

  EXPECT_EQ(error5(manifest_text({{"media_type_default_concurrent_jobs",
                                   "{video: 1, video: 2, image: 1, gif: 1, pdf: 1}"}})),
            "duplicate field `video`");
  std::string tool = testing::kTool;
  tool.insert(1, "name: 'twice', ");
  EXPECT_EQ(error5(manifest_text(
                {{"dependencies_sideloaded", "{'linux-x64': {executables: [" + tool + "]}}"}})),
            "duplicate field `name`");
}

TEST(ManifestTest, PresetsOptionsQualityHasOption) {
  const auto options = nlohmann::json::parse(R"({"video": {"sections": [
      {"id": "format", "options": [{"id": "high"}]},
      {"id": "quality", "options": [{"id": "low", "type": "x"}, {"id": "medium"}]},
      {"id": "quality", "options": [{"id": "high"}]}]}})");
  using common::MediaType;
  struct Case {
    nlohmann::json options;
    MediaType type;
    std::string id;
    bool offered;
  };
  const std::vector<Case> cases = {
      {options, MediaType::video, "low", true},
      {options, MediaType::video, "medium", true},
      {options, MediaType::video, "high", false},
      {options, MediaType::video, "Low", false},
      {options, MediaType::video, " low", false},
      {options, MediaType::image, "low", false},
      {nullptr, MediaType::video, "low", false},
      {nlohmann::json::parse(R"({"video": {"sections": [{"options": [{"id": "low"}]},
          {"id": "quality", "options": [{"id": "low"}]}]}})"),
       MediaType::video, "low", true},
      {nlohmann::json::parse(R"({"video": {"sections": [{"id": "quality"}]}})"), MediaType::video,
       "low", false},
      {nlohmann::json::parse(R"({"video": {"sections": {}}})"), MediaType::video, "low", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options.dump() + " " + c.id);
    EXPECT_EQ(presets_options_quality_has_option(c.options, c.type, c.id), c.offered);
  }
}

class ManifestStoreTest : public ::testing::Test {
 protected:
  template <class T>
  T run(boost::asio::awaitable<T> task) {
    return t_.run(std::move(task));
  }
  testing::TestStore t_;
};

TEST_F(ManifestStoreTest, ReadsTheStoredRowOnEveryCall) {
  // Before the table exists: the database's failure, unchanged.
  auto failed = run(remote_config_manifest_get_media_types_mapping(t_.store));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "kv-store-get remote_config_manifest");

  t_.create_table();
  auto none = run(remote_config_manifest_get(t_.store));
  ASSERT_FALSE(none);
  EXPECT_EQ(
      none.error().chain(),
      std::vector<std::string>{"remote-config-manifest-not-found key=remote_config_manifest"});

  t_.set_row(kManifestKey, "{\"about\": 1}");
  auto unreadable = run(remote_config_manifest_get_presets_options(t_.store));
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().message(), "kv-store-get-deserialize key=remote_config_manifest");

  t_.set_row(kManifestKey, wire::write_json(read5(manifest_text())));
  auto mapping = run(remote_config_manifest_get_media_types_mapping(t_.store));
  ASSERT_TRUE(mapping);
  EXPECT_EQ(mapping->size(), 4u);
  auto tools = run(remote_config_manifest_get_dependencies_config(t_.store));
  ASSERT_TRUE(tools) << tools.error().full_text();
  EXPECT_EQ(tools->at(0).archive_path, "bin/ffmpeg");
  auto other = run(remote_config_manifest_get_dependencies_config(t_.store, "macos-arm64"));
  ASSERT_FALSE(other);
  EXPECT_EQ(
      other.error().chain(),
      std::vector<std::string>{"remote-config-manifest-deps-config-missing platform=macos-arm64"});
  auto snapshot = run(remote_config_manifest_get_presets_snapshot(t_.store));
  ASSERT_TRUE(snapshot);
  EXPECT_EQ((*snapshot)[0].dump(), R"({"quality":{"type":"low"}})");
  EXPECT_TRUE((*snapshot)[2].is_null());
  EXPECT_EQ(
      (*snapshot)[4].dump(),
      R"({"video":{"sections":[{"id":"quality","options":[{"id":"low","type":"choice"}]}]}})");
  auto options = run(remote_config_manifest_get_presets_options(t_.store));
  ASSERT_TRUE(options);
  EXPECT_TRUE(presets_options_quality_has_option(*options, common::MediaType::video, "low"));

  // A new row is seen by the next call.
  t_.set_row(
      kManifestKey,
      wire::write_json(read5(manifest_text({{"media_types_mapping", "{webp: \"image\"}"}}))));
  mapping = run(remote_config_manifest_get_media_types_mapping(t_.store));
  ASSERT_TRUE(mapping);
  EXPECT_EQ(mapping->size(), 1u);
  // The record parsed last is never handed out for another text.
  t_.set_row(kManifestKey, "{}");
  auto broken = run(remote_config_manifest_get(t_.store));
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().message(), "kv-store-get-deserialize key=remote_config_manifest");
  EXPECT_THAT(broken.error().root_cause(), ::testing::HasSubstr("analytics_client_filters"));
}

}  // namespace
}  // namespace manifest_test
}  // namespace tw::features::remote_config_manifest
