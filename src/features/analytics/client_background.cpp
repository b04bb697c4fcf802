#include "features/analytics/client_background.h"

#include <utility>

#include "features/analytics/client_send.h"
#include "lib/runtime/spawn_reported.h"
#include "platform/shell/app.h"

namespace tw::features::analytics::client {

std::optional<std::vector<Event>> PendingEventsCell::get() const {
  std::lock_guard lock(mutex_);
  return events_;
}

bool PendingEventsCell::set(std::vector<Event> events) {
  std::lock_guard lock(mutex_);
  if (events_) return false;
  events_ = std::move(events);
  return true;
}

PendingEventsCell& PENDING_EVENTS() {
  static PendingEventsCell cell;
  return cell;
}

boost::asio::awaitable<void> analytics_identify_with_retry(AnalyticsClient client, Sleeper sleep,
                                                           posthog::IdentifyOptions options) {
  // Each attempt builds its event afresh, so a retry carries the values of its own moment.
  auto attempt = [&client, &options] { return posthog::analytics_identify_user(client, options); };
  auto last = co_await retry_with_backoff(std::move(attempt), kIdentifyMaxRetries,
                                          kIdentifyBaseWait, std::move(sleep));
  (void)last;
}

boost::asio::awaitable<void> analytics_send_pending_events(AnalyticsClient client,
                                                           PendingEventsCell& pending) {
  auto events = pending.get();
  (void)pending.set({});
  if (!events) co_return;
  for (auto& event : *events) {
    auto sent = co_await posthog_map_event(std::move(event), client);
    (void)sent;  // one refused event does not hold back the next
  }
}

boost::asio::awaitable<void> PosthogClientTasks::analytics_identify_with_retry(
    AnalyticsClient client) {
  co_await client::analytics_identify_with_retry(std::move(client), sleep_, options_);
}

boost::asio::awaitable<void> PosthogClientTasks::analytics_send_pending_events(
    AnalyticsClient client) {
  co_await client::analytics_send_pending_events(std::move(client), *pending_);
}

namespace {

boost::asio::awaitable<void> identify_once(AnalyticsClient client,
                                           posthog::IdentifyOptions options) {
  auto sent = co_await posthog::analytics_identify_user(std::move(client), std::move(options));
  if (!sent) (void)std::move(sent).error().context(kIdentifyNonBlockingKey);  // and dropped
}

}  // namespace

void ClientLocaleChangeIdentity::identify_on_locale_change() {
  auto app = app_.lock();
  if (!app) return;
  auto client = app->try_state<AnalyticsClient>();
  if (!client) return;
  runtime::spawn_reported(platform::shell::async_runtime().executor(),
                          identify_once(*client, options_), kIdentifyNonBlockingKey);
}

}  // namespace tw::features::analytics::client
