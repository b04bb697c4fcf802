// The analytics service's name of every analytics event variant: "desktop." followed by the
// desktop-shell segment, a dot and the variant's suffix ("desktop.shell.media_files.add"). The
// error variants are listed too, although they travel as "$exception" events, so that the table
// stays whole in one place.
//
//   analytics_event_service_name(AnalyticsEventKind::kMediaFilesAdd);
//   // "desktop.shell.media_files.add"
#pragma once

#include <string>
#include <string_view>

namespace tw::features::analytics {

// The fixed segment that names the desktop shell in service event names; the front end's error
// reports use it in their thread name too.
inline constexpr std::string_view kShellSegment = "shell";

// One value per variant of the analytics event union, in its declaration order.
enum class AnalyticsEventKind {
  kAppLaunch,
  kAppClose,
  kStartupCheckpoints,
  kPanicHook,
  kSignalRecovery,
  kNonFatalError,
  kDependenciesDownloadStart,
  kDependenciesDownloadSuccess,
  kDependenciesValidationStart,
  kDependenciesValidationSuccess,
  kBootstrapSuccess,
  kBootstrapError,
  kMediaPresetsUpdate,
  kMediaFilesAdd,
  kMediaFilesExecutionTrigger,
  kMediaFilesExecutionFinish,
  kWindowEvent,
};

// The suffix after "desktop.{segment}." ("media_files.add").
std::string_view analytics_event_suffix(AnalyticsEventKind kind);
std::string analytics_event_service_name(AnalyticsEventKind kind);

// Whether the variant is sent under the primary quotas: the launch, the close, the start-up
// checkpoints and the two tool stages' successes, which say the most about one run.
bool analytics_event_uses_primary_gates(AnalyticsEventKind kind);

}  // namespace tw::features::analytics
