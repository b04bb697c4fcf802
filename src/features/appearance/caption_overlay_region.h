// WindowsCaptionOverlayRegion: the `region` argument of
// `feature_appearance_update_windows_caption_overlay_region`, the window area that acts as the
// maximise button. Each side of the rectangle is a signed 32-bit integer: a number with a
// fraction or outside that range is refused.
//
//   auto region = tw::wire::read_value<WindowsCaptionOverlayRegion>(args["region"]);
//   region->maximize_button->left;
#pragma once

#include <cstdint>
#include <optional>

#include "utils/wire/wire.h"

namespace tw::features::appearance {

struct WindowsHitTestRect {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
  bool operator==(const WindowsHitTestRect&) const = default;
};

struct WindowsCaptionOverlayRegion {
  std::optional<WindowsHitTestRect> maximize_button;
  bool operator==(const WindowsCaptionOverlayRegion&) const = default;
};

constexpr auto wire_description(wire::For<WindowsHitTestRect>) {
  using namespace wire;
  return record("WindowsHitTestRect", field("left", &WindowsHitTestRect::left),
                field("top", &WindowsHitTestRect::top), field("right", &WindowsHitTestRect::right),
                field("bottom", &WindowsHitTestRect::bottom));
}

constexpr auto wire_description(wire::For<WindowsCaptionOverlayRegion>) {
  using namespace wire;
  return record("WindowsCaptionOverlayRegion",
                field("maximizeButton", &WindowsCaptionOverlayRegion::maximize_button));
}

}  // namespace tw::features::appearance
