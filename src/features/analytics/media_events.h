// The hand-over of analytics events (events/event.h) to the analytics client.
//
// The installed sink receives each event with the application it was tracked for. The default
// hands it to the analytics tracker (tracker.h) once the setup hook has installed it, which maps
// and sends it in a task of its own; before that it writes one debug line with the event's
// service name. Tests install a RecordingEventSink.
//
//   analytics_track_event_in_background(app, MediaFilesAdd{...});
//   ScopedRecordingEvents events;   // tests: events.events() lists what was handed over
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "features/analytics/events/event.h"
#include "features/common/media_file_source.h"
#include "features/common/media_files_execution_source.h"
#include "features/common/media_type.h"
#include "features/common/preset_params.h"
#include "features/ext/engine/job_records.h"
#include "utils/error.h"

namespace tw::platform::shell {
class App;
}

namespace tw::features::analytics {

// --- the hand-over -------------------------------------------------------------------------------

class EventSink {
 public:
  virtual ~EventSink() = default;
  // Must not block for long; exceptions are caught by the caller and dropped.
  virtual void submit(const std::shared_ptr<platform::shell::App>& app, Event event) = 0;
};

// Replaces the process-wide sink; nullptr restores the default.
void install_event_sink(std::shared_ptr<EventSink> sink);
// Where the default sink hands each event (the analytics tracker); nullptr: a debug line.
void install_event_route(std::shared_ptr<EventSink> route);

// Hands the event over and returns at once; the caller never sees a failure.
void analytics_track_event_in_background(const std::shared_ptr<platform::shell::App>& app,
                                         Event event);

class RecordingEventSink final : public EventSink {
 public:
  void submit(const std::shared_ptr<platform::shell::App>& app, Event event) override;
  std::vector<Event> events() const;

 private:
  mutable std::mutex mutex_;
  std::vector<Event> events_;
};

class ScopedRecordingEvents {
 public:
  ScopedRecordingEvents();
  ~ScopedRecordingEvents();
  ScopedRecordingEvents(const ScopedRecordingEvents&) = delete;
  ScopedRecordingEvents& operator=(const ScopedRecordingEvents&) = delete;
  std::vector<Event> events() const { return sink_->events(); }

 private:
  std::shared_ptr<RecordingEventSink> sink_;
};

}  // namespace tw::features::analytics
