// Analytics events in the analytics service's form, and their request bodies.
//
// Every plain event becomes a `CaptureEvent`: its service name (event_names.h) and its own members
// merged with the common properties, which win over members of the same names. The three error
// variants (`PanicHook`, `SignalRecovery`, `NonFatalError`) become "$exception" events whose texts
// are scrubbed of private paths; the device profile travels as "$identify". A mapped event is
// serialized into the compact request body with the project key and its content hash
// (service/posthog/serializer.h).
//
//   auto mapped = co_await posthog_build_event_properties(event, client);
//   auto serialized = serialize(*mapped, client.settings().posthog_api_key);
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "features/analytics/client.h"
#include "features/analytics/events/event.h"
#include "features/analytics/posthog/common.h"
#include "service/posthog/serializer.h"
#include "utils/clock.h"
#include "utils/error.h"

namespace tw::features::analytics::posthog {

inline constexpr char kCommonPropertiesSerializeKey[] = "posthog-common-properties-serialize";
inline constexpr char kSerializeEventValueKey[] = "posthog-serialize-event-value";

// The implementation language as error-report frames name it; the service only groups by it.
inline constexpr char kFrameLang[] = "cpp";

struct CaptureEvent {
  CommonProperties common;
  nlohmann::json properties;  // the event's own members merged with the common properties
  std::string name;
  bool primary_gates = false;
};

struct Mechanism {
  std::optional<bool> handled;
  std::optional<std::string> type;
  std::optional<std::string> source;
  std::optional<bool> synthetic;
};

struct CustomFrame {
  std::string platform = "custom";
  std::string lang = kFrameLang;
  std::string function;
  std::optional<std::string> filename;
  std::optional<std::uint32_t> lineno;
  std::optional<std::uint32_t> colno;
  std::optional<std::string> module;
  std::optional<std::string> context_line;
};

struct ExceptionStacktrace {
  std::string type = "raw";
  std::vector<CustomFrame> frames;  // outermost first
};

struct Exception {
  std::optional<std::string> id;
  std::string type;
  std::string value;
  std::optional<Mechanism> mechanism;
  std::optional<std::string> module;
  std::optional<std::uint32_t> thread_id;
  std::optional<ExceptionStacktrace> stacktrace;
};

struct ExceptionProperties {
  CommonProperties common;
  nlohmann::json extra;  // an object, or null for none
  std::vector<Exception> exception_list;
  std::optional<std::string> exception_fingerprint;
};

struct IdentifyProperties {
  nlohmann::json set = nlohmann::json::object();
  nlohmann::json set_once = nlohmann::json::object();
};

struct ReservedEvent {
  struct Identify {
    CommonProperties common;
    IdentifyProperties properties;
  };
  struct Exception {
    std::string event_type = "exception";
    CommonProperties common;
    ExceptionProperties properties;
  };
  std::variant<Identify, Exception> event;
};

using MappedEvent = std::variant<CaptureEvent, ReservedEvent>;

// Awaits the common properties (the clock gives the time of mapping and of a signal's age), then
// maps by variant.
boost::asio::awaitable<Result<MappedEvent>> posthog_build_event_properties(
    Event event, client::AnalyticsClient client,
    std::shared_ptr<const Clock> clock = system_clock());

// A plain event's capture form from its JSON value (null for none): null members and `_type`
// dropped, the common properties merged over it.
Result<CaptureEvent> posthog_capture_event(AnalyticsEventKind kind, nlohmann::json own,
                                           CommonProperties common);

// The mapping over common properties already taken; `now_unix_seconds` ages a signal recovery.
Result<MappedEvent> posthog_map_with_common(const Event& event, CommonProperties common,
                                            std::uint64_t now_unix_seconds);

// The primary quotas serve the primary capture events and the identify event; every other capture
// event and every exception go under the secondary ones.
bool uses_primary_gates(const MappedEvent& event);

// The event's JSON value as the service reads it, before the key is added; an extra value that is
// neither an object nor null fails.
Result<nlohmann::json> mapped_event_json(const MappedEvent& event);

// The request body and content hash; "posthog-serialize-event-value" over a failed conversion.
Result<service::posthog::SerializedEvent> serialize(const MappedEvent& event,
                                                    std::string_view api_key);
// The same, taking a capture event's properties over rather than copying them.
Result<service::posthog::SerializedEvent> serialize(MappedEvent&& event, std::string_view api_key);

}  // namespace tw::features::analytics::posthog
