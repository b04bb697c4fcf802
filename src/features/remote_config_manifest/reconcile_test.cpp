// The background refresh of a later start: which notices follow which change, and the refresh
// status it leaves.
#include "features/remote_config_manifest/reconcile.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "features/remote_config_manifest/refresh.h"
#include "features/remote_config_manifest/test_store.h"

namespace tw::features::remote_config_manifest {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::kPrimary;
using testing::manifest_text;
using zodovud::config_change::ConfigChange;
using C = ConfigChange;
using Members = std::map<std::string, std::string>;

constexpr char kTwoTools[] = R"({"linux-x64": {executables: [
    {name: "a", description: "A", download_url: "u", download_fallback_url: "f",
     download_sha256: "1", archive_path: "a", healthcheck: {args: [], exit_code: 0}},
    {name: "b", description: "B", download_url: "u", download_fallback_url: "f",
     download_sha256: "2", archive_path: "b", healthcheck: {args: [], exit_code: 0}}]}})";
constexpr char kTwoToolsSwapped[] = R"({"linux-x64": {executables: [
    {name: "b", description: "B", download_url: "u", download_fallback_url: "f",
     download_sha256: "2", archive_path: "b", healthcheck: {args: [], exit_code: 0}},
    {name: "a", description: "A", download_url: "u", download_fallback_url: "f",
     download_sha256: "1", archive_path: "a", healthcheck: {args: [], exit_code: 0}}]}})";
constexpr char kOtherPlatformOnly[] = R"({"windows-x64": {executables: []}})";

class ReconcileTest : public ::testing::Test {
 protected:
  // A later start: `before` is stored, `after` is published; init starts the background task,
  // and this waits for it to end.
  void later_start(const std::string& before, const std::string& after,
                   const std::function<void()>& before_init = {}) {
    t_.store_copy(before, "old-signature", "\"old\"");
    t_.publish(kPrimary, after, "\"new\"");
    if (before_init) before_init();
    const auto seen = t_.store.refresh_finished().notifications();
    auto ready = t_.run(remote_config_manifest_init_with_config(t_.store, t_.config));
    ASSERT_TRUE(ready) << ready.error().full_text();
    EXPECT_FALSE(*ready);
    t_.run(t_.store.refresh_finished().wait_past(seen));
  }

  testing::TestStore t_;
};

TEST_F(ReconcileTest, NoticesOnlyForTheWatchedPartsThatChangedInOrder) {
  struct Case {
    std::string name;
    Members before;
    Members after;
    std::vector<C> notices;
  };
  const Case cases[] = {
      {"other members only",
       {},
       {{"about", R"({about_metadata: {}, items: []})"}, {"quality_size_retry_order", "[]"}},
       {}},
      {"tools swapped",
       {{"dependencies_sideloaded", kTwoTools}},
       {{"dependencies_sideloaded", kTwoToolsSwapped}},
       {C::DependenciesChanged}},
      {"platform entry appears",
       {{"dependencies_sideloaded", kOtherPlatformOnly}},
       {},
       {C::DependenciesChanged}},
      {"platform entry disappears", {}, {{"dependencies_sideloaded", kOtherPlatformOnly}}, {}},
      {"preset members reordered",
       {{"predefined_presets", R"({video: {a: 1, b: [1, 2]}, image: {}, gif: null, pdf: {}})"}},
       {{"predefined_presets", R"({video: {b: [1, 2], a: 1}, image: {}, gif: null, pdf: {}})"}},
       {}},
      {"1 becomes 1.0",
       {{"predefined_presets", R"({video: {a: 1}, image: {}, gif: null, pdf: {}})"}},
       {{"predefined_presets", R"({video: {a: 1.0}, image: {}, gif: null, pdf: {}})"}},
       {C::PredefinedPresetsChanged}},
      {"options array reordered",
       {{"presets_options", R"({video: {sections: ["a", "b"]}})"}},
       {{"presets_options", R"({video: {sections: ["b", "a"]}})"}},
       {C::PredefinedPresetsChanged}},
      {"extension remapped",
       {},
       {{"media_types_mapping", R"({png: "gif", mp4: "video",
                                                            gif: "gif", pdf: "pdf"})"}},
       {C::MediaTypesMappingChanged}},
      {"extension added",
       {},
       {{"media_types_mapping", R"({png: "image", mp4: "video",
                                                         gif: "gif", pdf: "pdf", webp: "image"})"}},
       {C::MediaTypesMappingChanged}},
      {"all three",
       {{"dependencies_sideloaded", kTwoTools}},
       {{"dependencies_sideloaded", kTwoToolsSwapped},
        {"presets_options", "null"},
        {"media_types_mapping", "{}"}},
       {C::DependenciesChanged, C::PredefinedPresetsChanged, C::MediaTypesMappingChanged}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    later_start(manifest_text(c.before), manifest_text(c.after));
    std::vector<C> expected{C::RemoteConfigManifestInitialised};
    expected.insert(expected.end(), c.notices.begin(), c.notices.end());
    EXPECT_THAT(t_.notices(), ElementsAreArray(expected));
    const auto status = t_.store.refresh_status();
    EXPECT_FALSE(status.running);
    EXPECT_EQ(status.last_failure, std::nullopt);
    EXPECT_EQ(t_.row(kSignatureEtagKey), R"("\"new\"")");  // a new document was stored
  }
  EXPECT_TRUE(t_.reports.reports().empty());
}

TEST_F(ReconcileTest, FailedRefreshRecordsItsReportAndARefreshWithoutNewDocumentClearsIt) {
  later_start(manifest_text(), manifest_text({{"media_types_mapping", "{}"}}),
              [&] { t_.refuse_writes_of(kManifestKey); });
  EXPECT_THAT(t_.notices(), ElementsAre(C::RemoteConfigManifestInitialised));
  auto status = t_.store.refresh_status();
  EXPECT_FALSE(status.running);
  ASSERT_TRUE(status.last_failure);
  EXPECT_THAT(*status.last_failure, ::testing::StartsWith("kv-store-set\n\nCaused by:\n    "));
  EXPECT_THAT(*status.last_failure, ::testing::HasSubstr("write refused"));
  t_.allow_writes(kManifestKey);

  // The signature file is unchanged since the stored tag: nothing stored, nothing announced.
  t_.store_copy(manifest_text(), "old-signature", "\"new\"");
  t_.server.clear_requests();
  const auto seen = t_.store.refresh_finished().notifications();
  ASSERT_TRUE(t_.run(remote_config_manifest_init_with_config(t_.store, t_.config)));
  t_.run(t_.store.refresh_finished().wait_past(seen));
  EXPECT_THAT(t_.notices(), ElementsAre(C::RemoteConfigManifestInitialised));
  status = t_.store.refresh_status();
  EXPECT_FALSE(status.running);
  EXPECT_EQ(status.last_failure, std::nullopt);
  EXPECT_EQ(t_.server.requests().size(), 1u);
}

TEST(FreeValuesEqualTest, KindsNumbersAndMemberOrder) {
  using nlohmann::json;
  struct Case {
    json a;
    json b;
    bool equal;
  };
  const Case cases[] = {
      {json(1), json(1.0), false},
      {json(1u), json(1), true},  // the same integer held unsigned and signed
      {json(-1), json(std::numeric_limits<std::uint64_t>::max()), false},
      {json(1.5), json(1.5), true},
      {json("a"), json("a"), true},
      {json("a"), json("A"), false},
      {json(nullptr), json(false), false},
      {json::parse(R"({"a":1,"b":[1,2]})"), json::parse(R"({"b":[1,2],"a":1})"), true},
      {json::parse(R"({"a":[1,2]})"), json::parse(R"({"a":[2,1]})"), false},
      {json::parse(R"({"a":[1]})"), json::parse(R"({"a":[1.0]})"), false},
      {json::parse(R"({"a":1})"), json::parse(R"({"a":1,"b":1})"), false},
      {json::array(), json::object(), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(free_values_equal(c.a, c.b), c.equal) << c.a.dump() << " vs " << c.b.dump();
    EXPECT_EQ(free_values_equal(c.b, c.a), c.equal) << c.b.dump() << " vs " << c.a.dump();
  }
}

}  // namespace
}  // namespace tw::features::remote_config_manifest
