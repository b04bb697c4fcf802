// The one road by which an analytics event leaves the machine.
//
// `analytics_client_send_event` honours the user's analytics switch, serializes the mapped event
// with the project key, holds back what the remote manifest's filter (or the built-in default)
// matches, lets one event per content through the content gate of its class and then its three
// rate limits, and posts the body as gzip to the ingestion URL. A stop that means the event is
// not wanted ends in success; a stop that means it could not go is an error, which the callers
// discard: analytics never retries and never reports its own failures.
//
// Consent: a stored switch that cannot be read counts as off, and a build without a project key
// sends nothing at all.
//
//   auto sent = co_await posthog_map_event(AppLaunch{}, client);
#pragma once

#include <string>

#include <boost/asio/awaitable.hpp>

#include "features/analytics/client.h"
#include "features/analytics/events/event.h"
#include "features/analytics/posthog/mapping.h"
#include "utils/error.h"

namespace tw::features::analytics::client {

inline constexpr char kMapEventKey[] = "posthog-map-event";
inline constexpr char kSerializeEventErrorKey[] = "analytics-client-serialize-event-error";
inline constexpr char kRequestBodyUtf8Key[] = "analytics-client-request-body-utf8";
inline constexpr char kFiltersInvalidRegexKey[] = "analytics-client-filters-invalid-regex";
inline constexpr char kFilterRequestKey[] = "analytics-client-filter-request";
inline constexpr char kRateLimitErrorKey[] = "analytics-client-send-event-rate-limit-error";
inline constexpr char kSendErrorKey[] = "analytics-client-send-event-send-error";

// The filter used while no manifest can be read: the service names of the chattiest events
// (window events, media files added, the tool stages' starts, preset updates), dots escaped.
std::string default_disallow_analytics_regex();

boost::asio::awaitable<Result<void>> analytics_client_send_event(AnalyticsClient client,
                                                                 posthog::MappedEvent event);

// Maps the event ("posthog-map-event" over a failure) and sends it.
boost::asio::awaitable<Result<void>> posthog_map_event(Event event, AnalyticsClient client);

}  // namespace tw::features::analytics::client
