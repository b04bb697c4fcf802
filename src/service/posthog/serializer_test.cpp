/*
 * Checks the serializer at its edges: the depth limit of the walk, what the body keeps against
 * what the hash ignores, and the repair of invalid UTF-8. The expected hash is computed from a
 * handwritten text, so the test pins the exact bytes that are hashed, not just that two hashes
 * agree.
 */
#include "service/posthog/serializer.h"

#include <gtest/gtest.h>

#include "service/posthog/test_support.h"

namespace tw::service::posthog {
namespace {

using nlohmann::json;
using testing::sha256_of;

// An object holding `leaf` under `depth` levels of objects: the leaf's own members are at
// level `depth`.
json nested(int depth, json leaf) {
  // Wraps from the inside out: nested(2, leaf) gives {"n":{"n":leaf}}, with leaf's members at
  // level 2.
  for (int i = 0; i < depth; ++i)
    leaf = json{{"n", std::move(leaf)}};
  return leaf;
}

TEST(PosthogSerializerTest, RemovesNullMembersDownToTheTenthLevel) {
  json at_ten = nested(10, json{{"gone", nullptr}, {"kept", 1}});
  analytics_json_remove_nulls(at_ten);
  EXPECT_EQ(at_ten, nested(10, json{{"kept", 1}}));
  // One level past kMaxWalkDepth: the walk returns before it looks at the leaf, so the null
  // survives.
  json at_eleven = nested(11, json{{"stays", nullptr}});
  analytics_json_remove_nulls(at_eleven);
  EXPECT_EQ(at_eleven, nested(11, json{{"stays", nullptr}}));

  // The inner list does not consist of name and value pairs, so it becomes an array, whose null
  // must stay; "b" is a null member and must go.
  json list = {{"a", {1, nullptr, 2}}, {"b", nullptr}};
  analytics_json_remove_nulls(list);
  // The extra parentheses keep the macro from splitting its argument at the commas inside the
  // braces.
  EXPECT_EQ(list, (json{{"a", {1, nullptr, 2}}}));
}

TEST(PosthogSerializerTest, BodyKeepsEverythingAndTheHashLeavesOutWhatChangesWithTime) {
  auto event = [](const char* timestamp, int runtime) {
    return json{{"event", "desktop.shell.launch"},
                {"distinct_id", "device_id_x"},
                {"timestamp", timestamp},
                {"app_runtime_millis", runtime},
                {"main_window_status", {{"type", "hidden"}}},
                {"properties", {{"timestamp", timestamp}, {"duration_millis", runtime}, {"n", 1}}},
                {"frame", {{"filename", nullptr}, {"function", "f"}}}};
  };
  // The two events differ in the timestamp and runtime at the top level and again inside
  // "properties", so equal hashes need the strip to reach nested objects.
  auto first = posthog_serialize_value(event("2026-12-19T12:00:00.000000Z", 1), "test-key");
  auto second = posthog_serialize_value(event("2026-12-19T12:00:01.000000Z", 1001), "test-key");
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->body, second->body);
  EXPECT_EQ(first->hash, second->hash);

  const json body = json::parse(first->body);
  EXPECT_EQ(body["api_key"], "test-key");
  EXPECT_FALSE(body["frame"].contains("filename"));
  EXPECT_EQ(body["properties"]["timestamp"], "2026-12-19T12:00:00.000000Z");
  // Members stand in name order. "main_window_status" is gone with its whole object, and
  // "filename" is gone because it was null.
  const std::string hash_text =
      R"({"api_key":"test-key","distinct_id":"device_id_x","event":"desktop.shell.launch",)"
      R"("frame":{"function":"f"},"properties":{"n":1}})";
  EXPECT_EQ(first->hash, sha256_of(hash_text));
  EXPECT_EQ(first->hash.size(), 64u);
  EXPECT_EQ(first->hash.find_first_not_of("0123456789abcdef"), std::string::npos);

  // The key takes part in the hash; a value that is not an object gets none.
  EXPECT_NE(posthog_serialize_value(event("t", 1), "other-key")->hash, first->hash);
  // The brackets show that a non-object passes through unchanged, without an error.
  EXPECT_EQ(posthog_serialize_value(json::array({1}), "k")->body, "[1]");
}

TEST(PosthogSerializerTest, InvalidUtf8IsReplacedInTheBody) {
  // The byte 0xFF never occurs in valid UTF-8; the expected body has EF BF BD, the encoding of
  // U+FFFD, in its place.
  auto serialized = posthog_serialize_value(json{{"value", "open /a\xff"}}, "k");
  ASSERT_TRUE(serialized) << serialized.error().full_text();
  EXPECT_EQ(serialized->body, "{\"api_key\":\"k\",\"value\":\"open /a\xef\xbf\xbd\"}");
}

}  // namespace
}  // namespace tw::service::posthog
