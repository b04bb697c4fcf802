// The analytics client's two background tasks as the program runs them, and the identify after a
// language change.
//
// `analytics_identify_with_retry` sends the identify event once per run, trying up to 16 times
// with waits from 10 s doubling; `analytics_send_pending_events` sends, once and in order, the
// events of the process-wide set-once list `PENDING_EVENTS` (nothing in the program fills it, so a
// start finds it unset, sets it empty and sends nothing). Their failures are dropped: analytics
// reports nothing about itself.
//
//   app.manage(std::shared_ptr<ClientTasks>(std::make_shared<PosthogClientTasks>()));
//   app.manage(std::shared_ptr<LocaleChangeIdentity>(
//       std::make_shared<ClientLocaleChangeIdentity>(app.weak_from_this())));
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "features/analytics/client.h"
#include "features/analytics/client_tasks.h"
#include "features/analytics/events/event.h"
#include "features/analytics/locale_identity.h"
#include "features/analytics/posthog/identify.h"
#include "platform/shell/app.h"
#include "utils/retry.h"

namespace tw::features::analytics::client {

inline constexpr char kIdentifyNonBlockingKey[] = "analytics-identify-user-non-blocking";

inline constexpr std::uint64_t kIdentifyMaxRetries = 15;
inline constexpr std::chrono::seconds kIdentifyBaseWait{10};

// A list that is set once and never changes afterwards; readers see it unset or whole.
class PendingEventsCell {
 public:
  std::optional<std::vector<Event>> get() const;
  // False when it was set before; the given list is then dropped.
  bool set(std::vector<Event> events);

 private:
  mutable std::mutex mutex_;
  std::optional<std::vector<Event>> events_;
};

// The process's list.
PendingEventsCell& PENDING_EVENTS();

boost::asio::awaitable<void> analytics_identify_with_retry(AnalyticsClient client, Sleeper sleep,
                                                           posthog::IdentifyOptions options);
boost::asio::awaitable<void> analytics_send_pending_events(AnalyticsClient client,
                                                           PendingEventsCell& pending);

class PosthogClientTasks final : public ClientTasks {
 public:
  PosthogClientTasks(Sleeper sleep = asio_sleeper(),
                     posthog::IdentifyOptions options = posthog::IdentifyOptions(),
                     PendingEventsCell* pending = &PENDING_EVENTS())
      : sleep_(std::move(sleep)), options_(std::move(options)), pending_(pending) {}
  boost::asio::awaitable<void> analytics_identify_with_retry(AnalyticsClient client) override;
  boost::asio::awaitable<void> analytics_send_pending_events(AnalyticsClient client) override;

 private:
  Sleeper sleep_;
  posthog::IdentifyOptions options_;
  PendingEventsCell* pending_;
};

// Looks the registered client up at each change; with none, nothing starts. Otherwise one task on
// the shell's run time sends one identify with a copy of the client.
class ClientLocaleChangeIdentity final : public LocaleChangeIdentity {
 public:
  explicit ClientLocaleChangeIdentity(std::weak_ptr<platform::shell::App> app,
                                      posthog::IdentifyOptions options = posthog::IdentifyOptions())
      : app_(std::move(app)), options_(std::move(options)) {}
  void identify_on_locale_change() override;

 private:
  std::weak_ptr<platform::shell::App> app_;
  posthog::IdentifyOptions options_;
};

}  // namespace tw::features::analytics::client
