#include "features/appiconprogress/handler.h"

#include <algorithm>
#include <cmath>
#include <variant>

#include "features/analytics/report.h"
#include "features/dockicon/runtime_state.h"
#include "features/mf/media_file_records.h"

namespace tw::features::appiconprogress {

Result<void> taskbar_progress_set(const Handler& handler, std::optional<std::uint8_t> value) {
  auto app = handler.app.lock();
  if (!app || dockicon::taskbar_button_hidden(*app)) return {};
  auto window = app->get_window(handler.main_window_label);
  if (!window) return {};
  if (value) value = std::min<std::uint8_t>(*value, 100);
  if (auto set = window->set_taskbar_progress(value); !set)
    return fail(std::move(set)
                    .error()
                    .context("windows-taskbar-progress-set")
                    .context("app-icon-progress-set-progress-error"));
  return {};
}

void taskbar_progress_handle_state(const Handler& handler, const nlohmann::json& payload) {
  auto status = mf::parse_event_payload_json<mf::MediaFilesProcessingStatus>(payload);
  if (!status) {
    analytics::report_non_fatal_error(kParseErrorKey, status.error());
    return;
  }
  if (!*status) return;
  std::optional<std::uint8_t> value;
  if (const auto* processing = std::get_if<mf::processing_status::Processing>(&**status)) {
    // Clamped before the cut, as a saturating float-to-byte conversion does (NaN gives 0).
    const float p = std::isnan(processing->percentage) ? 0.0F : processing->percentage;
    value = static_cast<std::uint8_t>(std::clamp(p, 0.0F, 255.0F));
  }
  if (auto set = taskbar_progress_set(handler, value); !set)
    analytics::report_non_fatal_error(kUpdateErrorKey, set.error());
}

boost::asio::awaitable<void> taskbar_progress_listen(std::weak_ptr<platform::shell::App> app,
                                                     std::string main_window_label) {
  auto shell_app = app.lock();
  if (!shell_app) co_return;
  Handler handler{app, std::move(main_window_label)};
  shell_app->listen(mf::kCombinedAllEvent, [handler = std::move(handler)](const nlohmann::json& p) {
    taskbar_progress_handle_state(handler, p);
  });
}

}  // namespace tw::features::appiconprogress
