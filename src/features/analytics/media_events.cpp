/*
 * Passes analytics events to one process-wide sink. The tracking call looks up the installed sink,
 * creating the default one when there is none, and the default sink looks up the route on every
 * submit, so a route installed later takes effect with the next event. One mutex guards both
 * pointers and is released before any sink code runs.
 */
#include "features/analytics/media_events.h"

#include <exception>
#include <string_view>
#include <utility>

#include <spdlog/spdlog.h>

namespace tw::features::analytics {
namespace {

std::mutex g_mutex;
std::shared_ptr<EventSink> g_sink;
std::shared_ptr<EventSink> g_route;

class DefaultEventSink final : public EventSink {
 public:
  void submit(const std::shared_ptr<platform::shell::App>& app, Event event) override {
    std::shared_ptr<EventSink> route;
    {
      std::lock_guard lock(g_mutex);
      route = g_route;
    }
    // The copy taken under the lock keeps the route alive if another thread replaces it during
    // this call. Submitting after the lock is released lets a route track events or install sinks
    // itself without deadlocking on g_mutex.
    if (route) return route->submit(app, std::move(event));
    spdlog::debug("analytics event {}", analytics_event_service_name(analytics_event_kind(event)));
  }
};

std::shared_ptr<EventSink> installed_sink() {
  std::lock_guard lock(g_mutex);
  if (!g_sink) g_sink = std::make_shared<DefaultEventSink>();
  return g_sink;
}

}  // namespace

void install_event_sink(std::shared_ptr<EventSink> sink) {
  std::lock_guard lock(g_mutex);
  g_sink = std::move(sink);
}

void install_event_route(std::shared_ptr<EventSink> route) {
  std::lock_guard lock(g_mutex);
  g_route = std::move(route);
}

void analytics_track_event_in_background(const std::shared_ptr<platform::shell::App>& app,
                                         Event event) {
  try {
    installed_sink()->submit(app, std::move(event));
  } catch (...) {
    // Analytics never fails the operation that reports to it.
  }
}

void RecordingEventSink::submit(const std::shared_ptr<platform::shell::App>&, Event event) {
  std::lock_guard lock(mutex_);
  events_.push_back(std::move(event));
}

std::vector<Event> RecordingEventSink::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

ScopedRecordingEvents::ScopedRecordingEvents() : sink_(std::make_shared<RecordingEventSink>()) {
  install_event_sink(sink_);
}
ScopedRecordingEvents::~ScopedRecordingEvents() {
  install_event_sink(nullptr);
}

}  // namespace tw::features::analytics
