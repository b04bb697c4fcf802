#include "features/deeplinks/handler.h"

namespace tw::features::deeplinks {

void deeplinks_queue(const Handler& handler, std::string url) {
  std::lock_guard lock(handler.pending->mutex);
  handler.pending->urls.push_back(std::move(url));
}

std::vector<std::string> deeplinks_take_pending(const Handler& handler) {
  std::lock_guard lock(handler.pending->mutex);
  return std::exchange(handler.pending->urls, {});
}

void deeplinks_drain_single_instance_queue(const Handler&) {}

}  // namespace tw::features::deeplinks
