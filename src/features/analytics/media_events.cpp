#include "features/analytics/media_events.h"

#include <array>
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

class EmptyProcessingSettings final : public ProcessingSettingsSource {
 public:
  boost::asio::awaitable<Result<MediaProcessingSettings>> collect(
      const usersettings::storage::Storage&, const mediapresets::Storage&) override {
    co_return MediaProcessingSettings{};
  }
};

std::mutex g_mutex;
std::shared_ptr<EventSink> g_sink;
std::shared_ptr<ProcessingSettingsSource> g_settings_source;

std::shared_ptr<EventSink> installed_sink() {
  std::lock_guard lock(g_mutex);
  if (!g_sink) g_sink = std::make_shared<LogEventSink>();
  return g_sink;
}

std::shared_ptr<ProcessingSettingsSource> installed_settings_source() {
  std::lock_guard lock(g_mutex);
  if (!g_settings_source) g_settings_source = std::make_shared<EmptyProcessingSettings>();
  return g_settings_source;
}

std::uint64_t count_occurrences(std::string_view text, std::string_view token) {
  std::uint64_t count = 0;
  for (std::size_t at = text.find(token); at != std::string_view::npos;
       at = text.find(token, at + token.size()))
    ++count;
  return count;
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

OutputFileNameAnalytics analytics_output_file_name_tokens(
    const common::OutputFileNameParams& params, const std::optional<std::string>& default_pattern) {
  const auto* pattern = std::get_if<common::OutputFileNameBuildFromPattern>(
      &static_cast<const common::OutputFileNameParams::variant&>(params));
  if (!pattern) return output_file_name_analytics::SpecificName{};
  const std::string_view p = pattern->pattern;
  output_file_name_analytics::BuildFromPattern out;
  const std::array<std::pair<std::string_view, bool*>, 7> tokens = {{
      {"{input}", &out.uses_input_token},
      {"{date}", &out.uses_date_token},
      {"{time}", &out.uses_time_token},
      {"{timestamp}", &out.uses_timestamp_token},
      {"{counter}", &out.uses_counter_token},
      {"{quality}", &out.uses_quality_token},
      {"{resolution}", &out.uses_resolution_token},
  }};
  for (const auto& [token, flag] : tokens) {
    const std::uint64_t n = count_occurrences(p, token);
    *flag = n > 0;
    out.pattern_tokens_count += n;
  }
  out.uses_custom_output_pattern = !default_pattern || *default_pattern != p;
  return out;
}

void install_processing_settings_source(std::shared_ptr<ProcessingSettingsSource> source) {
  std::lock_guard lock(g_mutex);
  g_settings_source = std::move(source);
}

boost::asio::awaitable<Result<MediaProcessingSettings>> analytics_collect_processing_settings(
    const usersettings::storage::Storage& user_settings,
    const mediapresets::Storage& media_presets) {
  auto source = installed_settings_source();
  co_return co_await source->collect(user_settings, media_presets);
}

boost::asio::awaitable<Result<MediaProcessingSettings>> RecordingProcessingSettings::collect(
    const usersettings::storage::Storage&, const mediapresets::Storage&) {
  std::lock_guard lock(mutex_);
  ++calls_;
  if (failing_) co_return fail("analytics-collect-processing-settings-failed");
  co_return MediaProcessingSettings{.settings = settings_};
}

std::size_t RecordingProcessingSettings::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

void RecordingProcessingSettings::set_failing(bool failing) {
  std::lock_guard lock(mutex_);
  failing_ = failing;
}

}  // namespace tw::features::analytics
