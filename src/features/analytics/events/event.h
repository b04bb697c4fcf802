// `Event`: every analytics event the program sends, one variant per kind, with its written form
// (the program's JSON object value, tagged by `_type`) and its reader for events the web front end
// sends as JSON text.
//
//   auto value = serialize_event(AppClose{});           // {"_type":"AppClose"}
//   auto event = deserialize_event(R"({"_type":"WindowEvent","label":"main",)"
//                                  R"("event_type":"focus_lost"})");
//
// Start-up timings and the staged start-up's durations are signed 128-bit values; they are
// written as 64-bit JSON integers, and a value outside 64 bits fails the write with
// "number out of range".
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "features/analytics/bootstrap_events.h"
#include "features/analytics/event_names.h"
#include "features/analytics/events/non_fatal_error.h"
#include "features/analytics/events/payloads.h"
#include "features/analytics/events/processing_settings.h"
#include "features/common/media_file_source.h"
#include "features/common/media_files_execution_source.h"
#include "utils/error.h"
#include "utils/wire/wire.h"

namespace tw::features::analytics {

// The program ends by its own quit.
struct AppClose {
  bool operator==(const AppClose&) const = default;
};

// The start-up checkpoints recorded so far, milliseconds since the start by name.
struct StartupCheckpoints {
  std::map<std::string, __int128> checkpoints;
  bool operator==(const StartupCheckpoints&) const = default;
};

struct PanicHook {
  std::string message;
  std::string location_file;
  std::string location_line;    // decimal digits
  std::string location_column;  // decimal digits
  std::string thread_name;
  bool operator==(const PanicHook&) const = default;
};

struct SignalRecovery {
  std::string signal_info_raw;
  std::optional<std::string> signal_value;
  std::optional<std::string> signal_timestamp;
  std::optional<std::string> signal_recovery_error;
  bool operator==(const SignalRecovery&) const = default;
};

struct MediaPresetsUpdate {
  MediaProcessingSettings processing_settings;
  nlohmann::json media_presets_summary;
  bool operator==(const MediaPresetsUpdate&) const = default;
};

struct MediaFilesAdd {
  common::MediaFileSource source;
  std::uint64_t input_files_count = 0;
  std::uint64_t supported_input_files_count = 0;
  std::vector<MediaFilesAddInputFileInfo> input_files;
  MediaProcessingSettings processing_settings;
  bool operator==(const MediaFilesAdd&) const = default;
};
struct MediaFilesExecutionTrigger {
  common::MediaFilesTriggerSource source;
  std::vector<MediaFileInfo> media_files;
  MediaProcessingSettings processing_settings;
  bool operator==(const MediaFilesExecutionTrigger&) const = default;
};
struct MediaFilesExecutionFinish {
  MediaProcessingSettings processing_settings;
  std::vector<MediaFileInfo> media_files;
  std::uint64_t duration_millis = 0;
  bool operator==(const MediaFilesExecutionFinish&) const = default;
};

// What happened to a window, as the analytics service counts it.
enum class WindowEventType { destroyed, focus_gained, focus_lost };

// "destroyed", "focus_gained", "focus_lost".
std::string_view window_event_type_name(WindowEventType type);
std::optional<WindowEventType> window_event_type_from_name(std::string_view name);

struct WindowEvent {
  std::string label;
  WindowEventType event_type = WindowEventType::destroyed;
  bool operator==(const WindowEvent&) const = default;
};

using Event = std::variant<AppLaunch, AppClose, StartupCheckpoints, PanicHook, SignalRecovery,
                           NonFatalError, DependenciesDownloadStart, DependenciesDownloadSuccess,
                           DependenciesValidationStart, DependenciesValidationSuccess,
                           BootstrapSuccess, BootstrapError, MediaPresetsUpdate, MediaFilesAdd,
                           MediaFilesExecutionTrigger, MediaFilesExecutionFinish, WindowEvent>;

AnalyticsEventKind analytics_event_kind(const Event& event);

// The event as the program's JSON object value; fails "number out of range" for a 128-bit value
// outside the 64-bit ranges, and then returns nothing.
Result<nlohmann::json> serialize_event(const Event& event);
// One event from JSON text: an object tagged by `_type` (anywhere in it), or the array form with
// the variant name first; nothing but white space may follow.
Result<Event> deserialize_event(std::string_view text);

}  // namespace tw::features::analytics

// A signed 128-bit value read from a JSON integer and written as one: unsigned when it is not
// negative. `serialize_event` refuses values outside the 64-bit ranges before writing; the plain
// writer writes such a value as null.
template <>
struct tw::wire::Codec<__int128> {
  static bool read(Node n, Context& c, __int128& out);
  static void write(Writer& w, __int128 v);
};

// A window event type is also read from its position, or from an object whose single member is
// its name holding null.
template <>
struct tw::wire::Codec<tw::features::analytics::WindowEventType> {
  static bool read(Node n, Context& c, tw::features::analytics::WindowEventType& out);
  static void write(Writer& w, tw::features::analytics::WindowEventType v);
};
