// The tracker: every analytics event and every error report of the program leaves through it.
//
// `install_analytics_tracker` (the setup hook calls it when it registers the analytics client)
// makes `analytics_track_event_in_background` start one detached task per event on the shell's
// run time, which looks the client up, maps the event and sends it; and it turns every
// `report_non_fatal_error` into a tracked `NonFatalError`, after its one log line. A failed map
// or send is discarded under "analytics-send-error": it is never retried and never becomes
// another report. Before the client is registered an event is dropped, and after the
// application is gone a report is only logged.
//
//   install_analytics_tracker(app);
//   analytics_track_event_in_background(app, new_non_fatal_error_event("kv-read", error));
#pragma once

#include <memory>
#include <string_view>

#include <nlohmann/json.hpp>

#include "features/analytics/events/event.h"
#include "features/analytics/report.h"
#include "platform/shell/shell.h"
#include "utils/error.h"

namespace tw::features::analytics {

inline constexpr char kSendErrorKey[] = "analytics-send-error";

// The report of `error` under `key` as an event: the key, the calling thread's name, the chain
// outermost first and the parsed stack when one was captured. No text is scrubbed here.
Event new_non_fatal_error_event(std::string_view key, const Error& error);
Event new_non_fatal_error_event_with_payload(std::string_view key, const Error& error,
                                             nlohmann::json payload);
NonFatalError non_fatal_error_of(NonFatalReport report);

void install_analytics_tracker(platform::shell::App& app);

}  // namespace tw::features::analytics
