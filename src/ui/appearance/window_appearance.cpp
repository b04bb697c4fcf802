#include "ui/appearance/window_appearance.h"

namespace tw::ui::appearance {

Result<platform::shell::Window> window_apply_appearance(
    platform::shell::App& app, const zodovud::config::WindowConfig& entry) {
  return std::visit(
      [&](const auto& w) {
        using W = std::decay_t<decltype(w)>;
        platform::shell::WindowOptions options{.label = w.label, .url = w.url, .visible = false};
        if constexpr (std::is_same_v<W, zodovud::config::WindowConfigDefault>) {
          options.inner_size = {w.size_default.first, w.size_default.second};
          options.min_inner_size = platform::shell::Size{w.size_min.first, w.size_min.second};
        } else {
          options.inner_size = {w.size_empty.first, w.size_empty.second};
        }
        return app.create_window(std::move(options));
      },
      entry.base());
}

}  // namespace tw::ui::appearance
