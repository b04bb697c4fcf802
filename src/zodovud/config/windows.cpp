/*
 * Turns window configuration records into values for the window system and the page. Colours
 * become CSS text and then a script; a pop-over's logical size is chosen first and scaled to
 * pixels afterwards.
 */
#include "zodovud/config/windows.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace tw::zodovud::config {

std::string window_tint_text(const RgbaColor& color) {
  return fmt::format("rgba({}, {}, {}, {:.3f})", color.red, color.green, color.blue,
                     static_cast<double>(color.alpha) / 255.0);
}

std::string window_appearance_init_script(const RgbaColor& color) {
  nlohmann::ordered_json appearance = {{"tintColor", window_tint_text(color)}};
  // `dump()` quotes and escapes the tint, so the result is a valid JavaScript literal.
  return "window.__TARNWHISTLE_WINDOW_APPEARANCE = Object.freeze(" + appearance.dump() + ");";
}

WindowSize popover_target_size(const WindowConfig& window, bool has_files) {
  if (const auto* p = std::get_if<WindowConfigPopover>(&window.base())) {
    // The optional is dereferenced only when it holds a size.
    return has_files && p->size_with_content ? *p->size_with_content : p->size_empty;
  }
  return std::get<WindowConfigDefault>(window.base()).size_default;
}

namespace {
std::uint32_t to_pixels(double logical, double scale) {
  const double v = std::round(logical * scale);
  // NaN and everything below 1 become 1; the window system takes nothing beyond 32 bits.
  if (!(v >= 1.0)) return 1;
  // Clamped before the cast, because converting a double outside the 32-bit range is undefined
  // behaviour; infinity ends here too.
  if (v >= static_cast<double>(std::numeric_limits<std::uint32_t>::max())) {
    return std::numeric_limits<std::uint32_t>::max();
  }
  return static_cast<std::uint32_t>(v);
}
}  // namespace

std::pair<std::uint32_t, std::uint32_t> physical_size(const WindowSize& logical, double scale) {
  return {to_pixels(logical.first, scale), to_pixels(logical.second, scale)};
}

}  // namespace tw::zodovud::config
