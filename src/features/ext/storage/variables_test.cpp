#include "features/ext/storage/variables.h"

#include "features/analytics/report.h"
#include "features/frontend_events/frontend_events_testing.h"

#include <gtest/gtest.h>

namespace tw::features::ext::storage {
namespace {

using frontend_events::FakeFrontendEvents;
using nlohmann::json;

TEST(VariableDefaultsTest, AStringDefaultIsTheValueWhateverTheCallerAllows) {
  FakeFrontendEvents events;
  for (bool allow : {false, true}) {
    auto v = ext_variables_resolve_default_value(events, json("fast"), allow, "ffmpeg", "preset");
    ASSERT_TRUE(v);
    EXPECT_EQ(*v, "fast");
  }
  EXPECT_TRUE(events.state.pending().empty());
  EXPECT_EQ(events.attention_requests, 0);
}

TEST(VariableDefaultsTest, ANullDefaultWithUnresolvedAllowedIsTheMarker) {
  FakeFrontendEvents events;
  auto v = ext_variables_resolve_default_value(events, json(nullptr), true, "my-ext", "key");
  ASSERT_TRUE(v);
  EXPECT_EQ(*v, "$variable:unresolved:my-ext:key");
  EXPECT_TRUE(events.state.pending().empty());
  EXPECT_EQ(events.attention_requests, 0);
}

TEST(VariableDefaultsTest, AMissingVariableIsNoticedOnceAndAskedForEveryTime) {
  analytics::ScopedRecordingReports reports;
  FakeFrontendEvents events;
  for (int i = 0; i < 2; ++i) {
    auto v = ext_variables_resolve_default_value(events, json(nullptr), false, "ffmpeg", "key");
    ASSERT_FALSE(v);
    EXPECT_TRUE(v.error().is(kMissingExtensionVariableError));
    // Recognised by its kind under any context a caller adds.
    EXPECT_TRUE(Error(v.error()).context("ext-build-variables").is(kMissingExtensionVariableError));
    EXPECT_EQ(v.error().full_text(),
              "variables-storage-no-value-for-variable extension=ffmpeg variable=key");
  }
  const auto pending = events.state.pending();
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(std::get<frontend_events::MissingExtensionVariable>(pending[0].event),
            (frontend_events::MissingExtensionVariable{"ffmpeg", "key"}));
  EXPECT_EQ(events.changed_events, 1);
  EXPECT_EQ(events.attention_requests, 2);

  // A failing change event is dropped: the answer is still the missing-variable error.
  events.fail_emit = true;
  auto other = ext_variables_resolve_default_value(events, json(nullptr), false, "ffmpeg", "other");
  ASSERT_FALSE(other);
  EXPECT_TRUE(other.error().is(kMissingExtensionVariableError));
  EXPECT_TRUE(reports.keys().empty());
}

TEST(VariableDefaultsTest, OtherJsonKindsAreRefusedWithTheirCompactText) {
  FakeFrontendEvents events;
  const std::vector<std::pair<json, std::string>> cases = {
      {json(5), "5"},
      {json(true), "true"},
      {json::array({1, "a"}), "[1,\"a\"]"},
      {json{{"b", 1}, {"a", 2}}, "{\"a\":2,\"b\":1}"},
      {json(1.5), "1.5"},
  };
  for (const auto& [value, text] : cases) {
    auto v = ext_variables_resolve_default_value(events, value, false, "e", "v");
    ASSERT_FALSE(v) << text;
    EXPECT_EQ(v.error().full_text(),
              "variables-storage-default-value-not-supported extension=e variable=v value=" + text);
    EXPECT_FALSE(v.error().is(kMissingExtensionVariableError));
  }
  EXPECT_TRUE(events.state.pending().empty());
  EXPECT_EQ(events.attention_requests, 0);
}

}  // namespace
}  // namespace tw::features::ext::storage
