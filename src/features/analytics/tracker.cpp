#include "features/analytics/tracker.h"

#include "features/analytics/client_send.h"
#include "features/analytics/media_events.h"
#include "lib/runtime/spawn_reported.h"

#include <boost/asio/post.hpp>

namespace tw::features::analytics {
namespace {

// Catches everything at its own edge: a send that fails, or throws, ends here, so that it can
// never cause a report of its own.
boost::asio::awaitable<void> analytics_send_task(client::AnalyticsClient client, Event event) {
  try {
    auto sent = co_await client::posthog_map_event(std::move(event), std::move(client));
    if (!sent) (void)std::move(sent).error().context(kSendErrorKey);
  } catch (...) {
  }
}

class TrackerEventSink final : public EventSink {
 public:
  void submit(const std::shared_ptr<platform::shell::App>& app, Event event) override {
    if (!app || !platform::shell::has_async_runtime()) return;
    auto executor = platform::shell::async_runtime().executor();
    // The caller pays one post; the lookup, and the task only when there is a client, run on the
    // run time.
    boost::asio::post(
        executor, [weak = std::weak_ptr(app), event = std::move(event), executor]() mutable {
          try {
            std::shared_ptr<client::AnalyticsClient> found;
            if (auto held = weak.lock()) found = held->try_state<client::AnalyticsClient>();
            if (!found) return;
            runtime::spawn_reported(executor, analytics_send_task(*found, std::move(event)),
                                    kSendErrorKey);
          } catch (...) {
          }
        });
  }
};

// After the default sink's log line.
class TrackerReportRoute final : public ReportSink {
 public:
  explicit TrackerReportRoute(std::weak_ptr<platform::shell::App> app) : app_(std::move(app)) {}
  void submit(NonFatalReport report) override {
    if (auto app = app_.lock())
      analytics_track_event_in_background(app, non_fatal_error_of(std::move(report)));
  }

 private:
  std::weak_ptr<platform::shell::App> app_;
};

}  // namespace

NonFatalError non_fatal_error_of(NonFatalReport report) {
  NonFatalError error;
  error.message = std::move(report.key);
  error.thread_name = std::move(report.thread_name);
  error.causes = std::move(report.causes);
  error.stacktrace = std::move(report.stacktrace);
  error.payload = std::move(report.payload);
  return error;
}

Event new_non_fatal_error_event(std::string_view key, const Error& error) {
  return non_fatal_error_of(make_non_fatal_report(key, error));
}

Event new_non_fatal_error_event_with_payload(std::string_view key, const Error& error,
                                             nlohmann::json payload) {
  return non_fatal_error_of(make_non_fatal_report(key, error, std::move(payload)));
}

void install_analytics_tracker(platform::shell::App& app) {
  install_event_route(std::make_shared<TrackerEventSink>());
  install_report_route(std::make_shared<TrackerReportRoute>(app.weak_from_this()));
}

}  // namespace tw::features::analytics
