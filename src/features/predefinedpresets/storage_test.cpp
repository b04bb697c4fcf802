/*
 * Runs the presets read against a manifest store whose text the tests replace. The fixture blocks
 * on the coroutine, so a test can compare its result directly. One test covers the values and a
 * replaced manifest, the other how a failed read is wrapped.
 */
#include "features/predefinedpresets/storage.h"

#include <gtest/gtest.h>

#include <boost/asio/thread_pool.hpp>

#include "features/remote_config_manifest/manifest.h"
#include "features/remote_config_manifest/test_manifest.h"
#include "lib/runtime/block_on.h"

namespace tw::features::predefinedpresets {
namespace {

using common::MediaType;
using remote_config_manifest::StoredTextManifestStore;
using remote_config_manifest::testing::manifest_text;

// Parses the JSON5 text into a manifest and writes it back as JSON, so the tests read the stored
// form rather than the hand-written one.
std::string stored(const std::string& predefined) {
  auto m = remote_config_manifest::remote_config_manifest_from_json5(
      manifest_text({{"predefined_presets", predefined}}));
  if (!m) throw std::runtime_error(m.error().full_text());
  return wire::write_json(*m);
}

class PredefinedPresetsTest : public ::testing::Test {
 protected:
  Result<nlohmann::json> get(MediaType type) {
    return runtime::block_on(pool_.get_executor(), predefined_presets_get(service_, type));
  }
  boost::asio::thread_pool pool_{1};
  StoredTextManifestStore manifest_;
  // Built from `manifest_`, so it must be declared after it; texts set later still reach it.
  storage::Storage service_{manifest_};
};

TEST_F(PredefinedPresetsTest, AnswersEachMediaTypesValueAsStoredAndSeesTheNextManifest) {
  manifest_.set_text(stored(R"({video: {quality: {type: "low"}, b: 1.5}, image: [1, 2],
                                gif: null, pdf: "x"})"));
  // The objects come back with sorted keys, as nlohmann::json keeps them: `b` precedes `quality`
  // although the text above has them the other way round.
  const std::pair<MediaType, std::string> first[] = {
      {MediaType::video, R"({"b":1.5,"quality":{"type":"low"}})"},
      {MediaType::image, "[1,2]"},
      {MediaType::gif, "null"},
      {MediaType::pdf, R"("x")"},
  };
  for (const auto& [type, text] : first) {
    auto presets = get(type);
    ASSERT_TRUE(presets) << presets.error().full_text();
    EXPECT_EQ(presets->dump(), text);
  }
  manifest_.set_text(stored(R"({video: {quality: {type: "high"}}, image: {}, gif: {}, pdf: {}})"));
  EXPECT_EQ(get(MediaType::video)->dump(), R"({"quality":{"type":"high"}})");
}

TEST_F(PredefinedPresetsTest, AFailedManifestReadIsWrapped) {
  // No text at all, then valid JSON that does not deserialize as a manifest.
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {std::nullopt, "remote-config-manifest-not-found key=remote_config_manifest"},
      {R"({"about":1})", "kv-store-get-deserialize key=remote_config_manifest"},
  };
  for (const auto& [text, cause] : cases) {
    manifest_.set_text(text);
    auto presets = get(MediaType::gif);
    ASSERT_FALSE(presets);
    EXPECT_EQ(presets.error().message(), kGetPresetsKey);
    EXPECT_EQ(presets.error().chain().at(1), cause);
  }
}

}  // namespace
}  // namespace tw::features::predefinedpresets
