// Test support: the member names of a JSON object value in their written order.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tw::features::analytics::testing {

inline std::vector<std::string> member_names(const nlohmann::json& object) {
  std::vector<std::string> names;
  for (const auto& [key, value] : object.items())
    names.push_back(key);
  return names;
}

}  // namespace tw::features::analytics::testing
