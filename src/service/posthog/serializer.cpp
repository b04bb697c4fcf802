/*
 * Turns an event's JSON value into the text to send and a hash that identifies its content. One
 * recursive walk serves both clean-ups, with a predicate that picks the members to drop. The value
 * is edited in place between the two serializations, so their order decides what each text
 * contains.
 */
#include "service/posthog/serializer.h"

#include <openssl/evp.h>

#include <array>
#include <exception>

#include <fmt/format.h>

namespace tw::service::posthog {
namespace {

constexpr std::array<std::string_view, 4> kVolatileKeys = {
    "timestamp", "duration_millis", "app_runtime_millis", "main_window_status"};

// Array elements are only descended into, so the predicate never sees them. It judges a member
// before its subtree is visited, and a removed member takes its whole subtree along.
template <class RemoveMember>
void walk(nlohmann::json& value, int depth, const RemoveMember& remove) {
  if (depth > kMaxWalkDepth) return;
  if (value.is_array()) {
    for (auto& element : value)
      walk(element, depth + 1, remove);
  } else if (value.is_object()) {
    for (auto it = value.begin(); it != value.end();) {
      if (remove(it.key(), it.value())) {
        // Erasing invalidates the iterator, so the loop goes on from the one erase returns and
        // advances by itself only for kept members.
        it = value.erase(it);
      } else {
        walk(it.value(), depth + 1, remove);
        ++it;
      }
    }
  }
}

Result<std::string> compact_text(const nlohmann::json& value) {
  try {
    // An indent of -1 gives text without line breaks or spaces between tokens; nlohmann::json
    // keeps object members sorted by name, so insertion order does not affect the text or the
    // hash.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

std::string sha256_hex(std::string_view bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size, EVP_sha256(), nullptr);
  std::string out;
  // Two digits per byte: 32 digest bytes give 64 characters.
  out.reserve(2 * size);
  for (unsigned int i = 0; i < size; ++i)
    out += fmt::format("{:02x}", digest[i]);
  return out;
}

}  // namespace

void analytics_json_remove_nulls(nlohmann::json& value, int depth) {
  walk(value, depth, [](const std::string&, const nlohmann::json& v) { return v.is_null(); });
}

void analytics_json_strip_volatile_keys(nlohmann::json& value, int depth) {
  walk(value, depth, [](const std::string& key, const nlohmann::json&) {
    for (std::string_view name : kVolatileKeys) {
      if (key == name) return true;
    }
    return false;
  });
}

Result<SerializedEvent> posthog_serialize_value(nlohmann::json value, std::string_view api_key) {
  // Set before either text is made, so the key is part of both the body and the hash; an "api_key"
  // already in the object is overwritten.
  if (value.is_object()) value["api_key"] = std::string(api_key);
  analytics_json_remove_nulls(value);
  auto body = compact_text(value);
  if (!body) return fail(std::move(body).error().context("posthog-serialize-event-vec"));
  // Must come after the body text is made, because it strips the same value and the body has to
  // keep these members.
  analytics_json_strip_volatile_keys(value);
  auto hash_text = compact_text(value);
  if (!hash_text) return fail(std::move(hash_text).error().context("posthog-serialize-event-hash"));
  return SerializedEvent{std::move(*body), sha256_hex(*hash_text)};
}

}  // namespace tw::service::posthog
