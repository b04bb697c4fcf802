#include "features/analytics/media_events.h"

#include <exception>
#include <string_view>
#include <utility>

#include <spdlog/spdlog.h>

namespace tw::features::analytics {
namespace {

class LogEventSink final : public EventSink {
 public:
  void submit(Event event) override {
    spdlog::debug("analytics event {}", analytics_event_service_name(analytics_event_kind(event)));
  }
};

std::mutex g_mutex;
std::shared_ptr<EventSink> g_sink;

std::shared_ptr<EventSink> installed_sink() {
  std::lock_guard lock(g_mutex);
  if (!g_sink) g_sink = std::make_shared<LogEventSink>();
  return g_sink;
}

}  // namespace

AnalyticsEventKind analytics_event_kind(const Event& event) {
  struct Kind {
    AnalyticsEventKind operator()(const AppLaunch&) const { return AnalyticsEventKind::kAppLaunch; }
    AnalyticsEventKind operator()(const DependenciesDownloadStart&) const {
      return AnalyticsEventKind::kDependenciesDownloadStart;
    }
    AnalyticsEventKind operator()(const DependenciesDownloadSuccess&) const {
      return AnalyticsEventKind::kDependenciesDownloadSuccess;
    }
    AnalyticsEventKind operator()(const DependenciesValidationStart&) const {
      return AnalyticsEventKind::kDependenciesValidationStart;
    }
    AnalyticsEventKind operator()(const DependenciesValidationSuccess&) const {
      return AnalyticsEventKind::kDependenciesValidationSuccess;
    }
    AnalyticsEventKind operator()(const BootstrapSuccess&) const {
      return AnalyticsEventKind::kBootstrapSuccess;
    }
    AnalyticsEventKind operator()(const BootstrapError&) const {
      return AnalyticsEventKind::kBootstrapError;
    }
    AnalyticsEventKind operator()(const MediaFilesAdd&) const {
      return AnalyticsEventKind::kMediaFilesAdd;
    }
    AnalyticsEventKind operator()(const MediaFilesExecutionTrigger&) const {
      return AnalyticsEventKind::kMediaFilesExecutionTrigger;
    }
    AnalyticsEventKind operator()(const MediaFilesExecutionFinish&) const {
      return AnalyticsEventKind::kMediaFilesExecutionFinish;
    }
    AnalyticsEventKind operator()(const AppClose&) const { return AnalyticsEventKind::kAppClose; }
    AnalyticsEventKind operator()(const WindowEvent&) const {
      return AnalyticsEventKind::kWindowEvent;
    }
  };
  return std::visit(Kind{}, event);
}

std::string_view window_event_type_name(WindowEventType type) {
  switch (type) {
    case WindowEventType::destroyed:
      return "destroyed";
    case WindowEventType::focus_gained:
      return "focus_gained";
    case WindowEventType::focus_lost:
      return "focus_lost";
  }
  return "destroyed";
}

void install_event_sink(std::shared_ptr<EventSink> sink) {
  std::lock_guard lock(g_mutex);
  g_sink = std::move(sink);
}

void analytics_track_event_in_background(const std::shared_ptr<platform::shell::App>&,
                                         Event event) {
  try {
    installed_sink()->submit(std::move(event));
  } catch (...) {
    // Analytics never fails the operation that reports to it.
  }
}

void RecordingEventSink::submit(Event event) {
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
