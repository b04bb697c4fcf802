// The request body of one analytics event and its content hash.
//
// The body is the event's JSON value, with the API key added and null members removed, as compact
// text; invalid UTF-8 in it is written as U+FFFD, so that a bad byte in a path never costs the
// report. The hash is the SHA-256 (64 lowercase hexadecimal digits) of the same value without its
// volatile members ("timestamp", "duration_millis", "app_runtime_millis",
// "main_window_status", at every level), so two events that differ only in time have one hash.
//
//   auto serialized = posthog_serialize_value(std::move(value), api_key);
//   post(serialized->body);  // and gate on serialized->hash
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "utils/error.h"

namespace tw::service::posthog {

// Levels 0 (the value itself) to 10 are visited; deeper values are left as they are.
inline constexpr int kMaxWalkDepth = 10;

// Removes every null member of the objects it visits; null elements of arrays stay.
void analytics_json_remove_nulls(nlohmann::json& value, int depth = 0);
// Removes the volatile members of the objects it visits.
void analytics_json_strip_volatile_keys(nlohmann::json& value, int depth = 0);

struct SerializedEvent {
  std::string body;
  std::string hash;
};

// `value` is the event's JSON value; an object gets `api_key`.
Result<SerializedEvent> posthog_serialize_value(nlohmann::json value, std::string_view api_key);

}  // namespace tw::service::posthog
