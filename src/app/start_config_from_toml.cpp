/*
 * Reads the built-in TOML configuration and reduces it to the window list, main window label and
 * deep-link scheme that the start needs, keeping the whole document in shared, read-only form.
 */
#include "app/start_config_from_toml.h"

#include "zodovud/config/config.h"

#include <memory>
#include <variant>

namespace tw::app {
namespace {

lib::WindowSpec window_spec(const zodovud::config::WindowConfig& window) {
  return std::visit(
      [](const auto& w) {
        lib::WindowSpec spec{w.label, w.url};
        // Chosen at compile time for each window type: without size_default the empty-state size
        // is used and the minimum stays as WindowSpec sets it.
        if constexpr (requires { w.size_default; }) {
          spec.width = w.size_default.first;
          spec.height = w.size_default.second;
          spec.min_width = w.size_min.first;
          spec.min_height = w.size_min.second;
        } else {
          spec.width = w.size_empty.first;
          spec.height = w.size_empty.second;
        }
        return spec;
      },
      static_cast<const zodovud::config::WindowConfig::variant&>(window));
}

}  // namespace

Result<lib::StartConfig> read_start_config() {
  auto config = TW_TRY(zodovud::config::read_app_config());
  const auto& w = config.app_windows;
  lib::StartConfig start;
  start.windows = {window_spec(w.main), window_spec(w.settings), window_spec(w.debug_traces),
                   window_spec(w.media_preview), window_spec(w.popover)};
  start.main_window_label = start.windows.front().label;
  start.deeplink_scheme = config.deeplinks.scheme;
  // Last because it moves config, into which w still refers.
  start.app_config = std::make_shared<const zodovud::config::TarnwhistleConfig>(std::move(config));
  return start;
}

}  // namespace tw::app
