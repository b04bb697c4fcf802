// The analytics client's two background tasks, started by the setup hook with their own copies of
// the client before it registers the client: `analytics_identify_with_retry` identifies the device
// to the analytics service, retrying; `analytics_send_pending_events` sends what earlier runs
// left unsent.
//
// Neither fails its caller: whatever goes wrong is handled inside. This base class ends both at
// once and sends nothing; the analytics client's subsystem derives the real tasks from it, and
// tests derive fakes.
//
//   auto tasks = std::make_shared<ClientTasks>();
//   co_await tasks->analytics_identify_with_retry(client);
#pragma once

#include "features/analytics/client.h"

#include <boost/asio/awaitable.hpp>

namespace tw::features::analytics::client {

class ClientTasks {
 public:
  virtual ~ClientTasks() = default;
  virtual boost::asio::awaitable<void> analytics_identify_with_retry(AnalyticsClient) { co_return; }
  virtual boost::asio::awaitable<void> analytics_send_pending_events(AnalyticsClient) { co_return; }
};

}  // namespace tw::features::analytics::client
