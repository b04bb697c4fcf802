// Test support: a JSON object of arguments, as the reference's comparison files write them, read
// into formatter arguments: numbers as numbers, everything else as text.
//
//   const FluentArgs args = fluent::json_args(nlohmann::json{{"count", 3}, {"name", "Ana"}});
#pragma once

#include <nlohmann/json.hpp>

#include <string>

#include "features/l10n/fluent/bundle.h"

namespace tw::features::l10n::fluent {

inline FluentArgs json_args(const nlohmann::json& json) {
  FluentArgs args;
  for (const auto& [name, value] : json.items()) {
    if (value.is_number())
      args.push_back({name, value.get<double>()});
    else
      args.push_back({name, value.get<std::string>()});
  }
  return args;
}

}  // namespace tw::features::l10n::fluent
