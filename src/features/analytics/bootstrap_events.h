// The analytics events of the start, of the staged start-up and of its tool stages, and what they
// carry.
//
// A run sends `BootstrapSuccess` or `BootstrapError` at its end; each tool stage sends its start
// event and, when it succeeds, its success event with the stage's duration. They travel in the one
// `Event` union of events/event.h.
//
//   analytics_track_event_in_background(app, BootstrapError{.stage = "critical",
//                                                           .duration_millis = 1200});
#pragma once

#include <cstdint>
#include <string>

namespace tw::features::analytics {

// Milliseconds since the run started, -1 when no start instant was held.
using BootstrapDurationMillis = __int128;

// Sent once per start, when the analytics table is ready.
struct AppLaunch {
  bool operator==(const AppLaunch&) const = default;
};

struct BootstrapSuccess {
  BootstrapDurationMillis duration_millis = -1;
  bool operator==(const BootstrapSuccess&) const = default;
};
struct BootstrapError {
  // "critical", "deps_download" or "deps_validate_after_download"
  std::string stage;
  BootstrapDurationMillis duration_millis = -1;
  bool operator==(const BootstrapError&) const = default;
};

struct DependenciesValidationStart {
  bool operator==(const DependenciesValidationStart&) const = default;
};
// On the monotonic clock.
struct DependenciesValidationSuccess {
  BootstrapDurationMillis duration_millis = 0;
  bool operator==(const DependenciesValidationSuccess&) const = default;
};
struct DependenciesDownloadStart {
  bool operator==(const DependenciesDownloadStart&) const = default;
};
// On the wall clock; 0 when it went backwards.
struct DependenciesDownloadSuccess {
  BootstrapDurationMillis duration_millis = 0;
  bool operator==(const DependenciesDownloadSuccess&) const = default;
};

}  // namespace tw::features::analytics
