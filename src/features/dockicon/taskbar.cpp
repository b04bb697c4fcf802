#include "features/dockicon/taskbar.h"

#include <fmt/format.h>

#include "features/analytics/report.h"

namespace tw::features::dockicon {

Result<void> taskbar_apply_visibility(platform::shell::App& app, bool show) {
  app.state<RuntimeState>()->set_hidden(!show);
  for (auto& window : app.windows()) {
    if (!show) {
      if (auto cleared = window.set_taskbar_progress(std::nullopt); !cleared)
        analytics::report_non_fatal_error(
            kProgressClearErrorKey,
            std::move(cleared).error().context(
                fmt::format("windows-taskbar-progress-clear label={}", window.label())));
    }
    TW_TRY(context(window.set_skip_taskbar(!show),
                   fmt::format("windows-taskbar-visibility-apply label={}", window.label())));
  }
  return {};
}

}  // namespace tw::features::dockicon
