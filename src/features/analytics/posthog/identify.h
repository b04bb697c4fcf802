// The identify event: the device profile behind the distinct id (maker, model, operating system,
// architecture, web-view version, both locales) as "$identify" with its "$set" and, once per
// person, "$set_once" members. It is not an `Event`: it is built here and handed straight to the
// client's send, which gates and posts it like any other.
//
// The user's name and the platform name of the device record stay on the machine.
//
//   auto sent = co_await analytics_identify_user(client);
#pragma once

#include <memory>

#include <boost/asio/awaitable.hpp>

#include "features/analytics/client.h"
#include "features/analytics/posthog/mapping.h"
#include "features/deviceinfo/device_info.h"
#include "utils/clock.h"
#include "utils/error.h"

namespace tw::features::analytics::posthog {

inline constexpr char kIdentifyGetDeviceInfoKey[] = "identify-user-get-device-info";
inline constexpr char kIdentifyCreateEventKey[] = "identify-user-create-event";
inline constexpr char kIdentifySerializeCommonKey[] =
    "posthog-identify-event-serialize-common-properties";
inline constexpr char kIdentifyMergeCommonKey[] = "posthog-identify-event-merge-common-properties";

// Where the device record is collected when there is no kept copy, and the clock of the common
// properties; tests replace both.
struct IdentifyOptions {
  // Not an aggregate, so that a default argument built inside a `co_await` is safe.
  IdentifyOptions() {}

  deviceinfo::DeviceSources sources;
  std::shared_ptr<const Clock> clock = system_clock();
};

// The event as it goes to the send; `system_locale` is null in it when the session names no
// language (the body leaves the member out).
boost::asio::awaitable<Result<MappedEvent>> analytics_identify_event(
    const client::AnalyticsClient& client, IdentifyOptions options);

boost::asio::awaitable<Result<void>> analytics_identify_user(client::AnalyticsClient client,
                                                             IdentifyOptions options = {});

}  // namespace tw::features::analytics::posthog
