/*
 * Passes a window's maximize-button region to the caption overlay and reports a failed update
 * without failing the command.
 */
#include "features/appearance/caption_overlay_command.h"

#include "features/analytics/report.h"
#include "ui/appearance/caption_overlay.h"

namespace tw::features::appearance {

// The app pointer is dereferenced unchecked, so it must not be null.
boost::asio::awaitable<Result<void>> feature_appearance_update_windows_caption_overlay_region(
    std::string label, WindowsCaptionOverlayRegion region,
    std::shared_ptr<platform::shell::App> app) {
  if (auto updated =
          ui::appearance::caption_overlay_update_region(*app, label, region.maximize_button);
      !updated)
    analytics::report_non_fatal_error(ui::appearance::kUpdateRegionErrorKey, updated.error());
  // Succeeds even after a failed update.
  co_return Result<void>{};
}

}  // namespace tw::features::appearance
