/*
 * Checks the tint text and script against exact strings, and the pop-over sizes first as logical
 * values and then as pixels at a given scale.
 */
#include "zodovud/config/windows.h"

#include <gtest/gtest.h>

namespace tw::zodovud::config {
namespace {

TEST(WindowAppearance, TintTextHasThreeDecimalsOfAlpha) {
  struct Row {
    RgbaColor color;
    std::string tint;
  };
  // The rows cover both ends of the alpha range and a value that must be rounded: 128 / 255 =
  // 0.50196 gives 0.502.
  for (const Row& row : std::vector<Row>{
           {{13, 13, 13, 204}, "rgba(13, 13, 13, 0.800)"},
           {{0, 0, 0, 0}, "rgba(0, 0, 0, 0.000)"},
           {{255, 128, 1, 255}, "rgba(255, 128, 1, 1.000)"},
           {{1, 2, 3, 128}, "rgba(1, 2, 3, 0.502)"},
       }) {
    EXPECT_EQ(window_tint_text(row.color), row.tint);
  }
  EXPECT_EQ(window_appearance_init_script({13, 13, 13, 204}),
            "window.__TARNWHISTLE_WINDOW_APPEARANCE = "
            "Object.freeze({\"tintColor\":\"rgba(13, 13, 13, 0.800)\"});");
}

TEST(PopoverSize, FollowsContentAndScale) {
  const WindowConfig popover =
      WindowConfigPopover{"popover", "/popover", {}, 8.0, true, {234, 126}, WindowSize{234, 156}};
  EXPECT_EQ(popover_target_size(popover, false), (WindowSize{234, 126}));
  EXPECT_EQ(popover_target_size(popover, true), (WindowSize{234, 156}));
  // 234 * 1.5 = 351 and 126 * 1.5 = 189, both exact, so rounding plays no part here.
  EXPECT_EQ(physical_size(popover_target_size(popover, false), 1.5),
            (std::pair<std::uint32_t, std::uint32_t>{351, 189}));
  EXPECT_EQ(physical_size(popover_target_size(popover, true), 1.5),
            (std::pair<std::uint32_t, std::uint32_t>{351, 234}));
  // Without a content size the pop-over keeps its empty size.
  const WindowConfig bare =
      WindowConfigPopover{"popover", "/popover", {}, 8.0, true, {234, 126}, std::nullopt};
  EXPECT_EQ(popover_target_size(bare, true), (WindowSize{234, 126}));
  // A Default record in the pop-over's place gives its initial size.
  const WindowConfig other =
      WindowConfigDefault{"popover", "/popover", {}, std::nullopt, true, {300, 200}, {1, 1}};
  // `has_files` is true here and changes nothing, as a `Default` record has one answer for both
  // cases.
  EXPECT_EQ(popover_target_size(other, true), (WindowSize{300, 200}));
  // Never below one pixel, even for zero, negative or tiny sizes.
  EXPECT_EQ(physical_size({0.2, -5}, 1.0), (std::pair<std::uint32_t, std::uint32_t>{1, 1}));
  // 100.5 lies exactly halfway and `std::round` takes it away from zero to 101, where rounding
  // half to even would give 100.
  EXPECT_EQ(physical_size({100.5, 10.4}, 1.0), (std::pair<std::uint32_t, std::uint32_t>{101, 10}));
}

}  // namespace
}  // namespace tw::zodovud::config
