// What a window's configuration record turns into when the window is made: the tint text handed
// to the page, the initialisation script that gives the page its frozen appearance object, and
// the pop-over's size for its current content in physical pixels.
//
//   window_tint_text({13, 13, 13, 204});            // "rgba(13, 13, 13, 0.800)"
//   window_appearance_init_script(cfg.main.color());
//   // window.__TARNWHISTLE_WINDOW_APPEARANCE = Object.freeze({"tintColor":"rgba(...)"});
//   auto px = physical_size(popover_target_size(cfg.popover, has_files), 1.5);  // {351, 189}
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "zodovud/config/models.h"

namespace tw::zodovud::config {

// "rgba(r, g, b, a)" with the components in decimal and alpha / 255 with exactly three decimals.
std::string window_tint_text(const RgbaColor& color);

// The script added to a window's web view (main frame, before the page's own scripts).
std::string window_appearance_init_script(const RgbaColor& color);

// The pop-over's inner size: `size_with_content` while it shows files and one is configured,
// `size_empty` otherwise; a
// `Default` record in that place gives its `size_default`.
WindowSize popover_target_size(const WindowConfig& window, bool has_files);

// Logical to physical pixels: scaled, rounded to the nearest integer and at least 1.
std::pair<std::uint32_t, std::uint32_t> physical_size(const WindowSize& logical, double scale);

}  // namespace tw::zodovud::config
