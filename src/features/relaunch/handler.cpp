/*
 * Keeps the relaunch requests in a bounded queue that handler copies share, with pushing, taking
 * and counting under one mutex.
 */
#include "features/relaunch/handler.h"

#include "features/analytics/report.h"

namespace tw::features::relaunch {

void relaunch_push(const Handler& handler, RelaunchEntry entry) {
  bool overflow = false;
  {
    std::lock_guard lock(handler.pending->mutex);
    auto& requests = handler.pending->requests;
    // At 16 entries the oldest goes before the new one is added, so the size stays 16.
    if (requests.size() >= kQueueCapacity) {
      requests.pop_front();
      overflow = true;
    }
    requests.push_back(std::move(entry));
  }
  // Reported outside the lock: the report may log and take its own locks.
  if (overflow) analytics::report_non_fatal_error(kQueueOverflowKey);
}

std::vector<RelaunchEntry> relaunch_take_pending(const Handler& handler) {
  std::lock_guard lock(handler.pending->mutex);
  auto& requests = handler.pending->requests;
  std::vector<RelaunchEntry> out(std::make_move_iterator(requests.begin()),
                                 std::make_move_iterator(requests.end()));
  // Moving the entries out leaves emptied ones behind, which must be removed.
  requests.clear();
  return out;
}

// A snapshot: another thread may change the queue right after the return.
std::size_t relaunch_pending_count(const Handler& handler) {
  std::lock_guard lock(handler.pending->mutex);
  return handler.pending->requests.size();
}

}  // namespace tw::features::relaunch
