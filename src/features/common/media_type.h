// MediaType: the four kinds of media the program processes, always in the order video, image,
// gif, pdf. On the wire it is the lower-case name ("gif"); failure messages and per-type keys
// name it by its qualified text ("MediaType::Gif").
//
//   auto t = tw::wire::read_json<MediaType>("\"gif\"");   // MediaType::gif
//   media_type_text(*t);                                  // "MediaType::Gif"
//   tw::wire::write_json(MediaType::pdf);                 // "\"pdf\""
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "utils/wire/wire.h"

namespace tw::features::common {

enum class MediaType : std::uint8_t { video, image, gif, pdf };

inline constexpr std::array<MediaType, 4> kAllMediaTypes = {MediaType::video, MediaType::image,
                                                            MediaType::gif, MediaType::pdf};

constexpr auto wire_description(wire::For<MediaType>) {
  return wire::names<MediaType>("MediaType", "video", "image", "gif", "pdf");
}

// "video", "image", "gif", "pdf".
inline std::string_view media_type_name(MediaType t) {
  return wire::wire_name(t);
}

// "MediaType::Video", "MediaType::Image", "MediaType::Gif", "MediaType::Pdf".
std::string_view media_type_text(MediaType t);

}  // namespace tw::features::common
