// The result-size banner command: the threshold's range and default, its report, the skip
// scenarios passed through, and the command reached through the program's command table.
#include "features/remote_config_manifest/banner.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <limits>

#include "commands/command.h"
#include "commands/command_table.h"
#include "features/remote_config_manifest/test_store.h"
#include "lib/runtime/runtime.h"
#include "platform/shell/shell_testing.h"
#include "platform/shell/test_support.h"

namespace tw::features::remote_config_manifest {
namespace {

using testing::manifest_text;

class BannerTest : public ::testing::Test {
 protected:
  // Puts the document under the manifest key in its written JSON form, not as the JSON5 text, so
  // the command reads what a stored copy would hold. A test may call this repeatedly; the later
  // document takes the place of the earlier one.
  void store(const std::string& document) {
    t_.create_table();
    t_.set_row(kManifestKey, wire::write_json(testing::read5(document)));
  }
  Result<ResultSizeExplanationBannerConfig> call() {
    // The command takes a shared pointer, so each call wraps a Storage built from the fixture's
    // store; rows set through `t_` are what it reads.
    return t_.run(feature_remote_config_manifest_get_result_size_explanation_banner_config(
        std::make_shared<storage::Storage>(t_.store)));
  }
  testing::TestStore t_;
};

TEST_F(BannerTest, ThresholdInRangeIsKeptAnythingElseIsTheDefault) {
  struct Case {
    std::optional<std::string> threshold;  // JSON5 text; none: member left out
    std::string written;
    std::optional<std::string> reported;  // plain decimal text of the report
  };
  // Both ends of the range are probed: 100 is kept and 100.5 is not, 0.001 is kept and 0 is not.
  // The 1e21 row checks that the report spells out the digits without an exponent.
  const Case cases[] = {
      {"100", "100.0", std::nullopt},
      {"0.001", "0.001", std::nullopt},
      {"42.5", "42.5", std::nullopt},
      {"0", "95.0", "0"},
      {"-1", "95.0", "-1"},
      {"100.5", "95.0", "100.5"},
      {"1e21", "95.0", "1000000000000000000000"},
      {"null", "95.0", std::nullopt},
      {std::nullopt, "95.0", std::nullopt},
      // Not finite in the fetched text: the stored copy holds null.
      {"Infinity", "95.0", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.threshold.value_or("<absent>"));
    // The fixture lives through all the cases, so the sink is emptied first; otherwise the report
    // for `0` would still be counted when `-1` runs.
    t_.reports.sink().clear();
    // An absent threshold uses the second argument, which leaves the member out; overriding it
    // with null is a separate case above.
    store(c.threshold
              ? manifest_text({{"result_size_explanation_banner_threshold_percent", *c.threshold}})
              : manifest_text({}, {"result_size_explanation_banner_threshold_percent"}));
    auto r = call();
    ASSERT_TRUE(r) << r.error().full_text();
    // Comparing the whole text also fixes the member order and the form of whole numbers, `100.0`
    // and not `100`.
    EXPECT_EQ(wire::write_json(*r),
              R"({"thresholdPercent":)" + c.written + R"(,"qualitySizeRetrySkipScenarios":)" +
                  R"([{"id":"image-to-icon-container","output_extensions":["ico"]}]})");
    auto reports = t_.reports_of(kBannerThresholdInvalidKey);
    if (!c.reported) {
      EXPECT_TRUE(reports.empty());
      continue;
    }
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].causes,
              std::vector<std::string>{"remote-config-result-size-banner-threshold-invalid "
                                       "threshold_percent=" +
                                       *c.reported});
    // The payload holds the value as a string, `"100.5"`, not as a JSON number.
    EXPECT_EQ(*reports[0].payload, (nlohmann::json{{"threshold_percent", *c.reported}}));
  }
}

TEST_F(BannerTest, SkipScenariosPassThroughAndNoManifestFailsWithoutAReport) {
  // Without the table the key-value read itself fails, and its message reaches the caller
  // unchanged.
  auto missing = call();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "kv-store-get remote_config_manifest");
  // With the table but no row, the failure is the missing manifest instead.
  t_.create_table();
  missing = call();
  ASSERT_FALSE(missing);
  EXPECT_EQ(
      missing.error().chain(),
      std::vector<std::string>{"remote-config-manifest-not-found key=remote_config_manifest"});
  EXPECT_TRUE(t_.reports.reports().empty());

  // A null scenarios value stays null, and the rejected threshold of -3 in the same document does
  // not make the call fail.
  store(manifest_text({{"quality_size_retry_skip_scenarios", "null"},
                       {"result_size_explanation_banner_threshold_percent", "-3"}}));
  auto r = call();
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->quality_size_retry_skip_scenarios.is_null());

  // Unknown members and even a bare number must survive, because the command does not interpret
  // the scenarios.
  store(manifest_text({{"quality_size_retry_skip_scenarios",
                        R"([{id: "x", future_member: {z: 1, a: [true]}}, 7])"}}));
  r = call();
  ASSERT_TRUE(r);
  // The keys come out sorted, `a` before `z`, since nlohmann::json keeps objects in an ordered
  // map.
  EXPECT_EQ(r->quality_size_retry_skip_scenarios.dump(),
            R"([{"future_member":{"a":[true],"z":1},"id":"x"},7])");
}

TEST(PlainDecimalTextTest, ShortestDigitsWithoutExponent) {
  const std::pair<double, const char*> cases[] = {
      {150, "150"},
      {0, "0"},
      {-2.5, "-2.5"},
      {100.5, "100.5"},
      {1e-7, "0.0000001"},
      {0.1, "0.1"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
  };
  for (const auto& [value, text] : cases)
    EXPECT_EQ(plain_decimal_text(value), text);
  // The largest double, about 1.8e308, has 309 digits before the point. A buffer too small for it
  // would show here, as the function would then return the three characters of `NaN`.
  EXPECT_EQ(plain_decimal_text(std::numeric_limits<double>::max()).size(), 309u);
}

TEST_F(BannerTest, BoundInTheCommandTable) {
  namespace shell = platform::shell;
  // 80 differs from the default of 95, so the reply proves that the command read this store.
  store(manifest_text({{"result_size_explanation_banner_threshold_percent", "80"}}));
  shell::testing::TempXdg xdg;
  runtime::Runtime rt{{.worker_threads = 2}};
  shell::set_async_runtime(rt);
  auto binding = std::make_shared<commands::AppBinding>();
  shell::Builder b;
  // The dispatcher needs the binding before the app exists, so an empty one is shared with it here
  // and bound to the app once that is built.
  b.invoke_handler(commands::make_command_dispatcher(commands::build_command_registry(), binding));
  auto app = *b.build(shell::testing::test_context());
  binding->bind(app);
  // The invoke below sends an empty object; the command's store comes from this managed instance.
  app->manage(std::make_shared<storage::Storage>(t_.store));
  {
    shell::RunningApp running(app);
    ASSERT_TRUE(app->create_window({.label = "main"}));
    auto f = app->invoke("main",
                         "feature_remote_config_manifest_get_result_size_explanation_banner_config",
                         nlohmann::json::object());
    // The bounded wait makes a lost reply fail the test, where get() alone would block forever.
    ASSERT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    auto r = f.get();
    ASSERT_TRUE(r) << r.error().full_text();
    EXPECT_EQ(r->dump(), R"({"qualitySizeRetrySkipScenarios":[{"id":"image-to-icon-container",)"
                         R"("output_extensions":["ico"]}],"thresholdPercent":80.0})");
  }
  // The app is released first and the shell's runtime setting after it, both while the local `rt`
  // still exists.
  app.reset();
  shell::reset_async_runtime_for_tests();
}

}  // namespace
}  // namespace tw::features::remote_config_manifest
