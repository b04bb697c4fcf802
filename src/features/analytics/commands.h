// The web front end's three analytics commands: its own events (in practice its failures, as
// error reports), its start-up checkpoints, recorded under "frontend-", and the end of its start,
// which sends every checkpoint recorded so far as one `StartupCheckpoints` event.
//
// None of them fails once its arguments are read: an event that does not read is dropped without
// a log line or a report, and every event leaves through the tracker without the call waiting.
//
//   co_await analytics_record_startup_checkpoint("html-head-load");   // "frontend-html-head-load"
//   co_await analytics_report_startup(app);
#pragma once

#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "platform/shell/shell.h"
#include "utils/error.h"

namespace tw::features::analytics {

inline constexpr char kTrackEventDeserializationKey[] =
    "command-analytics-track-event-deserialization-error";
inline constexpr char kFrontendCheckpointPrefix[] = "frontend-";

boost::asio::awaitable<Result<void>> analytics_track_event(
    std::string event, std::shared_ptr<platform::shell::App> app);
boost::asio::awaitable<Result<void>> analytics_record_startup_checkpoint(std::string checkpoint);
boost::asio::awaitable<Result<void>> analytics_report_startup(
    std::shared_ptr<platform::shell::App> app);

}  // namespace tw::features::analytics
