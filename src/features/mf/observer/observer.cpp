#include "features/mf/observer/observer.h"

#include <algorithm>
#include <exception>
#include <utility>
#include <vector>

#include "features/analytics/report.h"
#include "features/frontend_events/rust_error_event.h"
#include "features/mf/analytics.h"
#include "features/mf/media_files_status.h"
#include "features/mf/trigger/trigger.h"
#include "lib/runtime/spawn_reported.h"
#include "utils/process_memory.h"
#include "zodovud/js/engine.h"

namespace tw::features::mf {
namespace {

namespace engine = ext::engine;

inline constexpr char kObserverTaskKey[] = "observe-executor-events";
inline constexpr char kReleaseTaskKey[] = "observe-executor-events-release";

// What thousands of jobs freed stays with the heap, pages spread over it, until it is handed
// back. The last jobs' traces wait in the writer's queue for its linger, which gathers the traces
// of jobs still to come, and none come after the last: they are committed first, so that their
// pages are handed back too rather than held until the next batch ends. The release takes a few
// milliseconds over a large heap, so not on a worker.
boost::asio::awaitable<void> release_after_batch(std::shared_ptr<const Handler> handler) {
  co_await engine::debug_trace_flush(handler->engine_state.database);
  handler->runtime->post_blocking(&process_memory_release_freed);
}

boost::asio::awaitable<Result<void>> start_next(const Handler& handler) {
  auto turn = co_await handler.processing_lock->lock();
  co_return co_await media_files_trigger_execution(handler, false);
}

// The notices that queued while the last ones were handled, taken together: any job's end
// starts the next files once, and one emission after that carries the state they left. Handling
// them one by one rebuilt the whole list for every finished preview of a large drop, and ran a
// start for every ended job, while the notices queued far faster than that. The emission is
// built beside the next notices rather than before them: a job's end waiting behind the writing
// of a long list kept its media type's free place empty for that long.
boost::asio::awaitable<void> handle_codes(const std::shared_ptr<const Handler>& held,
                                          const std::vector<engine::ExecutorEvent>& codes) {
  const Handler& handler = *held;
  const bool any_end = std::ranges::any_of(
      codes, [](engine::ExecutorEvent code) { return code != engine::ExecutorEvent::JobsChanged; });
  bool batch_ended = false;
  if (any_end) {
    co_await track_execution_finished_if_completed(handler);
    auto started = co_await start_next(handler);
    if (!started) {
      analytics::report_non_fatal_error(kObserverTriggerKey, started.error());
      frontend_events::emit_rust_error_event(handler.app.lock(), kObserverTriggerKey,
                                             started.error(), started.error().debug_text());
    }
    batch_ended = !has_unfinished_tracked_job(handler);
    // The last jobs' instances end after the jobs did.
    zodovud::js::release_freed_after_teardown(batch_ended);
  }
  media_files_handler_emit_state_in_background(held);
  if (batch_ended)
    runtime::spawn_reported(handler.runtime->executor(), release_after_batch(held),
                            kReleaseTaskKey);
}

}  // namespace

boost::asio::awaitable<void> observe_executor_events(std::weak_ptr<const Handler> weak,
                                                     engine::ExecutorEventReceiver receiver) {
  for (;;) {
    std::optional<engine::ExecutorEvent> code = co_await receiver.async_receive();
    if (!code) co_return;
    auto handler = weak.lock();
    if (!handler) co_return;
    std::vector<engine::ExecutorEvent> codes{*code};
    for (;;) {
      auto more = receiver.try_receive();
      if (more.status != ReceiveStatus::kValue) break;
      codes.push_back(*more.value);
    }
    std::exception_ptr escaped;
    try {
      co_await handle_codes(handler, codes);
    } catch (...) {
      escaped = std::current_exception();
    }
    if (escaped) analytics::report_escaped_exception(kObserverTaskKey)(escaped);
  }
}

void observe_executor_events_spawn(const std::shared_ptr<const Handler>& handler,
                                   engine::ExecutorEventReceiver receiver) {
  runtime::spawn_reported(handler->runtime->executor(),
                          observe_executor_events(handler, std::move(receiver)), kObserverTaskKey);
}

}  // namespace tw::features::mf
