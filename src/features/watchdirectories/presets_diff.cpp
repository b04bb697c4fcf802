#include "features/watchdirectories/presets_diff.h"

#include <cstdint>

namespace tw::features::watchdirectories {

using Json = nlohmann::json;

namespace {

bool integers_equal(const Json& a, const Json& b) {
  if (a.is_number_unsigned() && b.is_number_unsigned())
    return a.get<std::uint64_t>() == b.get<std::uint64_t>();
  if (!a.is_number_unsigned() && !b.is_number_unsigned())
    return a.get<std::int64_t>() == b.get<std::int64_t>();
  const Json& signed_one = a.is_number_unsigned() ? b : a;
  const Json& unsigned_one = a.is_number_unsigned() ? a : b;
  const auto s = signed_one.get<std::int64_t>();
  return s >= 0 && static_cast<std::uint64_t>(s) == unsigned_one.get<std::uint64_t>();
}

}  // namespace

bool json_values_equal(const Json& a, const Json& b) {
  if (a.is_number_integer() && b.is_number_integer()) return integers_equal(a, b);
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case Json::value_t::array: {
      if (a.size() != b.size()) return false;
      for (std::size_t i = 0; i < a.size(); ++i)
        if (!json_values_equal(a[i], b[i])) return false;
      return true;
    }
    case Json::value_t::object: {
      if (a.size() != b.size()) return false;
      for (const auto& [key, value] : a.items()) {
        const auto other = b.find(key);
        if (other == b.end() || !json_values_equal(value, *other)) return false;
      }
      return true;
    }
    default:
      return a == b;
  }
}

Result<Json> media_presets_difference(const Json& baseline, const Json& next) {
  if (!baseline.is_object()) return fail(kPresetsBaselineNotObjectKey);
  if (!next.is_object()) return fail(kPresetsNextNotObjectKey);
  Json difference = Json::object();
  for (const auto& [key, value] : next.items()) {
    const auto base = baseline.find(key);
    if (base == baseline.end() || !json_values_equal(*base, value)) difference[key] = value;
  }
  return difference;
}

Json media_presets_merge(Json baseline, const Json& difference) {
  if (baseline.is_null()) return difference;
  if (difference.is_null()) return baseline;
  baseline.merge_patch(difference);
  return baseline;
}

}  // namespace tw::features::watchdirectories
