/*
 * Maps each event kind to its dotted suffix, builds the full service name from that suffix, and
 * picks out the kinds sent under the primary quotas. Everything here is a pure function of the
 * kind, with no shared state. A new kind needs its own case in the suffix switch, and one in the
 * quota switch if it belongs there.
 */
#include "features/analytics/event_names.h"

namespace tw::features::analytics {

// The switch has no default, so a compiler that warns about unhandled enumerators can point out a
// missing case. The empty result is reached only by a value outside the enumeration.
std::string_view analytics_event_suffix(AnalyticsEventKind kind) {
  switch (kind) {
    case AnalyticsEventKind::kAppLaunch:
      return "launch";
    case AnalyticsEventKind::kAppClose:
      return "close";
    case AnalyticsEventKind::kStartupCheckpoints:
      return "startup.checkpoints";
    case AnalyticsEventKind::kPanicHook:
      return "panic_hook";
    case AnalyticsEventKind::kSignalRecovery:
      return "signal_recovery";
    case AnalyticsEventKind::kNonFatalError:
      return "non_fatal_error";
    case AnalyticsEventKind::kDependenciesDownloadStart:
      return "dependencies.download.start";
    case AnalyticsEventKind::kDependenciesDownloadSuccess:
      return "dependencies.download.success";
    case AnalyticsEventKind::kDependenciesValidationStart:
      return "dependencies.validation.start";
    case AnalyticsEventKind::kDependenciesValidationSuccess:
      return "dependencies.validation.success";
    case AnalyticsEventKind::kBootstrapSuccess:
      return "bootstrap.success";
    case AnalyticsEventKind::kBootstrapError:
      return "bootstrap.error";
    case AnalyticsEventKind::kMediaPresetsUpdate:
      return "media_presets.update";
    case AnalyticsEventKind::kMediaFilesAdd:
      return "media_files.add";
    case AnalyticsEventKind::kMediaFilesExecutionTrigger:
      return "media_files.execution.trigger";
    case AnalyticsEventKind::kMediaFilesExecutionFinish:
      return "media_files.execution.finish";
    case AnalyticsEventKind::kWindowEvent:
      return "window_event";
  }
  return "";
}

// For `kBootstrapError` the parts join as "desktop." + "shell" + "." + "bootstrap.error".
std::string analytics_event_service_name(AnalyticsEventKind kind) {
  std::string name = "desktop.";
  name += kShellSegment;
  name += '.';
  name += analytics_event_suffix(kind);
  return name;
}

// Kinds not listed fall to false, the start events and `kBootstrapSuccess` among them, so a new
// kind stays outside the primary quotas until it is added here.
bool analytics_event_uses_primary_gates(AnalyticsEventKind kind) {
  switch (kind) {
    case AnalyticsEventKind::kAppLaunch:
    case AnalyticsEventKind::kAppClose:
    case AnalyticsEventKind::kStartupCheckpoints:
    case AnalyticsEventKind::kDependenciesDownloadSuccess:
    case AnalyticsEventKind::kDependenciesValidationSuccess:
      return true;
    default:
      return false;
  }
}

}  // namespace tw::features::analytics
