// What the two tool stages share: the busy-flag claim, the forwarder of their status channel and
// the hand-over of their analytics events. Internal to the bootstrap feature.
#pragma once

#include "features/analytics/media_events.h"
#include "features/bootstrap/bootstrapper.h"
#include "features/deps/downloader.h"
#include "lib/runtime/spawn_reported.h"
#include "utils/channel.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <memory>
#include <utility>

namespace tw::features::bootstrap::internal {

inline constexpr char kForwardingTaskKey[] = "bootstrap-status-forwarding-task-failed";

// Holds the downloader's busy flag from a successful claim to its end, also when a step throws,
// so that one fault does not lock the tool work out until the program restarts.
class InProgressClaim {
 public:
  explicit InProgressClaim(const deps::Downloader& downloader)
      : downloader_(downloader), held_(downloader.try_take_in_progress()) {}
  ~InProgressClaim() { release(); }
  InProgressClaim(const InProgressClaim&) = delete;
  InProgressClaim& operator=(const InProgressClaim&) = delete;
  bool held() const { return held_; }
  void release() {
    if (held_) downloader_.release_in_progress();
    held_ = false;
  }

 private:
  const deps::Downloader& downloader_;
  bool held_;
};

inline void track(const Bootstrapper& bootstrapper, analytics::Event event) {
  analytics::analytics_track_event_in_background(bootstrapper.app().lock(), std::move(event));
}

// Forwards each snapshot as the status `make` builds, unforced, while `emit_statuses`; otherwise
// holds it for the status hold. Ends when the channel closes, or at the first snapshot after the
// stage set `done`, closing the channel so that pending sends fail instead of waiting.
template <class Map, class MakeStatus>
boost::asio::awaitable<void> forward_statuses(Bootstrapper bootstrapper, Receiver<Map> snapshots,
                                              std::shared_ptr<std::atomic<bool>> done,
                                              bool emit_statuses, MakeStatus make) {
  for (;;) {
    auto snapshot = co_await snapshots.async_receive();
    if (!snapshot) co_return;
    if (done->load()) {
      snapshots.close();
      co_return;
    }
    if (emit_statuses) {
      bootstrap_emit_state(bootstrapper, make(std::move(*snapshot)), false);
      continue;
    }
    boost::asio::steady_timer hold(co_await boost::asio::this_coro::executor,
                                   bootstrapper.status_hold());
    co_await hold.async_wait(boost::asio::use_awaitable);
  }
}

template <class Map, class MakeStatus>
void start_forwarding(const Bootstrapper& bootstrapper, Receiver<Map> snapshots,
                      std::shared_ptr<std::atomic<bool>> done, bool emit_statuses,
                      MakeStatus make) {
  auto task = forward_statuses(bootstrapper, std::move(snapshots), std::move(done), emit_statuses,
                               std::move(make));
  runtime::spawn_reported(bootstrapper.executor(), std::move(task), kForwardingTaskKey);
}

}  // namespace tw::features::bootstrap::internal
