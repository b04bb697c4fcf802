// The relaunch handler: what later launches of the program asked for, held until the running
// instance takes it. The queue keeps the 16 newest requests; a push to a full queue drops the
// oldest and reports "single-instance-relaunch-queue-overflow". Copies share the queue and the
// drain flag. The drain that takes the queue, brings the main window forward and hands the deep
// links on is drain.h's (it needs the windows, which the queue's users here do not).
//
//   auto handler = app.state<Handler>();
//   relaunch_push(*handler, RelaunchEntry{"tarnwhistle://open"});
//   for (auto& entry : relaunch_take_pending(*handler)) ...
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/shell/app.h"
#include "utils/retry.h"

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
  // How a drain waits for the rest of a burst; tests hand in a sleeper they drive.
  Sleeper sleep = asio_sleeper();
  // Test seam: runs in a drain with what it took, before it clears `drain_scheduled`, so that a
  // test can hold a drain exactly there.
  std::function<void(const std::vector<RelaunchEntry>&)> after_take;
};

void relaunch_push(const Handler& handler, RelaunchEntry entry);
// Takes every pending request, oldest first.
std::vector<RelaunchEntry> relaunch_take_pending(const Handler& handler);
std::size_t relaunch_pending_count(const Handler& handler);

}  // namespace tw::features::relaunch
