// What the host needs of whoever keeps the live extension instances: their keys, and the
// instance under a key. The extension engine's REPL table is the real registry; the host's own
// tests keep a map.
//
//   auto keys = TW_TRY(registry.live_instance_keys());
//   for (const auto& key : keys) {
//     auto instance = TW_TRY(registry.live_instance(key));   // nullptr: it ended meanwhile
//   }
#pragma once

#include "utils/error.h"

#include <memory>
#include <string>
#include <vector>

namespace tw::zodovud::js {

struct ExtensionInstance;

class InstanceRegistry {
 public:
  virtual ~InstanceRegistry() = default;
  // The key of every live instance, in no particular order.
  virtual Result<std::vector<std::string>> live_instance_keys() const = 0;
  // The instance under `key`; nullptr when none is there any more.
  virtual Result<std::shared_ptr<ExtensionInstance>> live_instance(
      const std::string& key) const = 0;
};

}  // namespace tw::zodovud::js
