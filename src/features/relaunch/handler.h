// The relaunch handler: what later launches of the program asked for, held until the running
// instance takes it. The queue keeps the 16 newest requests; a push to a full queue drops the
// oldest and reports "single-instance-relaunch-queue-overflow". Copies share the queue and the
// drain flag. The drain that brings the main window forward and hands the deep links on comes with
// the main window's own operations; until then the entries wait in the queue.
//
//   auto handler = app.state<Handler>();
//   relaunch_push(*handler, RelaunchEntry{"tarnwhistle://open"});
//   for (auto& entry : relaunch_take_pending(*handler)) ...
#pragma once

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/shell/app.h"

namespace tw::features::relaunch {

inline constexpr std::size_t kQueueCapacity = 16;
inline constexpr char kQueueOverflowKey[] = "single-instance-relaunch-queue-overflow";
inline constexpr char kHandlerUnavailableKey[] = "single-instance-relaunch-handler-unavailable";

// One later launch: the deep link when its only argument was a URL of the program's scheme, none
// for a plain relaunch.
struct RelaunchEntry {
  std::optional<std::string> deep_link;
  bool operator==(const RelaunchEntry&) const = default;
};

struct PendingQueue {
  std::mutex mutex;
  std::deque<RelaunchEntry> requests;
};

struct Handler {
  std::weak_ptr<platform::shell::App> app;
  std::shared_ptr<PendingQueue> pending = std::make_shared<PendingQueue>();
  // Set from the scheduling of a drain until the drain has taken the queue.
  std::shared_ptr<std::atomic<bool>> drain_scheduled = std::make_shared<std::atomic<bool>>(false);
};

void relaunch_push(const Handler& handler, RelaunchEntry entry);
// Takes every pending request, oldest first.
std::vector<RelaunchEntry> relaunch_take_pending(const Handler& handler);
std::size_t relaunch_pending_count(const Handler& handler);

}  // namespace tw::features::relaunch
