/*
 * Looks up a media type's qualified text by its enumerator value, so gif, value 2, reads the third
 * entry.
 */
#include "features/common/media_type.h"

namespace tw::features::common {

std::string_view media_type_text(MediaType t) {
  static constexpr std::array<std::string_view, 4> kTexts = {"MediaType::Video", "MediaType::Image",
                                                             "MediaType::Gif", "MediaType::Pdf"};
  return kTexts[static_cast<std::size_t>(t)];
}

}  // namespace tw::features::common
