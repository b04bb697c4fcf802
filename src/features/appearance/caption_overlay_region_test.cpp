#include "features/appearance/caption_overlay_region.h"

#include <gtest/gtest.h>

#include "support/wire_rows.h"

namespace tw::features::appearance {
namespace {

TEST(WindowsCaptionOverlayRegion, RectangleSidesAreWholeSigned32BitNumbers) {
  auto r = tw::testing::from_value<WindowsCaptionOverlayRegion>;
  tw::testing::expect_rows({
      {r, "{}", R"({"maximizeButton":null})"},
      {r, R"({"maximizeButton":null})", R"({"maximizeButton":null})"},
      {r, R"({"maximizeButton":{"left":-5,"top":0,"right":2147483647,"bottom":-2147483648}})",
       R"({"maximizeButton":{"left":-5,"top":0,"right":2147483647,"bottom":-2147483648}})"},
      {r, R"({"maximizeButton":{"left":2147483648,"top":0,"right":1,"bottom":1}})",
       "error: invalid value: integer `2147483648`, expected i32"},
      {r, R"({"maximizeButton":{"left":0,"top":-2147483649,"right":1,"bottom":1}})",
       "error: invalid value: integer `-2147483649`, expected i32"},
      {r, R"({"maximizeButton":{"left":1.5,"top":0,"right":1,"bottom":1}})",
       "error: invalid type: floating point `1.5`, expected i32"},
      {r, R"({"maximizeButton":{"left":1.0,"top":0,"right":1,"bottom":1}})",
       "error: invalid type: floating point `1.0`, expected i32"},
      {r, R"({"maximizeButton":{"left":0,"top":0,"right":1}})", "error: missing field `bottom`"},
      {r, R"({"maximizeButton":[1,2,3,4]})",
       R"({"maximizeButton":{"left":1,"top":2,"right":3,"bottom":4}})"},
  });
}

}  // namespace
}  // namespace tw::features::appearance
