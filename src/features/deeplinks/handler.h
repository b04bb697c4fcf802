// The deep-link handler: the deep links that arrived before the program could open them, held in
// arrival order until the main page has loaded. Copies share the list.
//
//   deeplinks_queue(*app.state<Handler>(), url);
//   deeplinks_drain_single_instance_queue(*app.state<Handler>());   // once the page has loaded
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/shell/app.h"

namespace tw::features::deeplinks {

struct PendingLinks {
  std::mutex mutex;
  std::vector<std::string> urls;
};

struct Handler {
  std::weak_ptr<platform::shell::App> app;
  std::shared_ptr<PendingLinks> pending = std::make_shared<PendingLinks>();
};

void deeplinks_queue(const Handler& handler, std::string url);
// The pending links, oldest first; the list is left empty.
std::vector<std::string> deeplinks_take_pending(const Handler& handler);
// Hands the pending links on once the main page has loaded. Opening a link comes with the
// deep-link processing; until then the links stay queued, so none is lost.
void deeplinks_drain_single_instance_queue(const Handler& handler);

}  // namespace tw::features::deeplinks
