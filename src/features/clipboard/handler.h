// The clipboard handler: one shared lock with no data, held by every operation that writes to the
// system clipboard, so that two writers never interleave. Copies share the lock.
//
//   std::lock_guard hold(*app.state<Handler>()->lock);
#pragma once

#include <memory>
#include <mutex>

namespace tw::features::clipboard {

struct Handler {
  std::shared_ptr<std::mutex> lock = std::make_shared<std::mutex>();
};

}  // namespace tw::features::clipboard
