// The executor-event observer: the one long-lived task that follows the engine's job codes. After
// every code it sends the handler's state to the front end; after a job's end (codes 1 to 3) it
// first reports a finished run to analytics and then, under the processing lock, runs the
// scheduling step without force, which starts the queued files that the limits now allow. A
// failure of one code's handling is reported (a failed start also shown to the user) and the next
// code is taken; only the channel's closing ends the task.
//
// The task holds the handler weakly: the handler holds the engine, whose notifiers keep the
// channel open, so a strong hold would keep both alive for ever.
//
//   observe_executor_events_spawn(handler, std::move(receiver));
#pragma once

#include <memory>

#include <boost/asio/awaitable.hpp>

#include "features/ext/engine/notifier.h"
#include "features/mf/handler.h"

namespace tw::features::mf {

inline constexpr char kObserverTriggerKey[] = "observe-executor-events-trigger";

// Spawns `observe_executor_events` detached on the handler's run time.
void observe_executor_events_spawn(const std::shared_ptr<const Handler>& handler,
                                   ext::engine::ExecutorEventReceiver receiver);

boost::asio::awaitable<void> observe_executor_events(std::weak_ptr<const Handler> handler,
                                                     ext::engine::ExecutorEventReceiver receiver);

}  // namespace tw::features::mf
