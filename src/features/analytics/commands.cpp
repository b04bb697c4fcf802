/*
 * Three coroutines that connect IPC commands to the rest of the program. An event goes from its
 * JSON text through `deserialize_event` to the background tracker, while checkpoints gather in a
 * registry shared with native start-up code until the report takes them all.
 */
#include "features/analytics/commands.h"

#include "features/analytics/events/event.h"
#include "features/analytics/media_events.h"
#include "lib/startup_checkpoints.h"

namespace tw::features::analytics {

boost::asio::awaitable<Result<void>> analytics_track_event(
    std::string event, std::shared_ptr<platform::shell::App> app) {
  auto read = deserialize_event(event);
  if (!read) {
    // The front end's own reporting must not turn into reports of its own.
    (void)std::move(read).error().context(kTrackEventDeserializationKey);
    co_return Result<void>();
  }
  analytics_track_event_in_background(app, std::move(*read));
  co_return Result<void>();
}

boost::asio::awaitable<Result<void>> analytics_record_startup_checkpoint(std::string checkpoint) {
  lib::record_startup_checkpoint(kFrontendCheckpointPrefix + checkpoint);
  co_return Result<void>();
}

boost::asio::awaitable<Result<void>> analytics_report_startup(
    std::shared_ptr<platform::shell::App> app) {
  // The take yields the checkpoints only once: a second report in the same run finds nothing and
  // sends no event.
  if (auto taken = lib::take_startup_checkpoints())
    analytics_track_event_in_background(app, StartupCheckpoints{std::move(*taken)});
  co_return Result<void>();
}

}  // namespace tw::features::analytics
