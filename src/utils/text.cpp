/*
 * Builds the result in one forward pass over the text.
 */
#include "utils/text.h"

namespace tw {

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  // An empty `from` would match without moving `pos`, so the loop would never end.
  if (from.empty()) return std::string(text);
  std::string out;
  std::size_t pos = 0;
  for (;;) {
    std::size_t hit = text.find(from, pos);
    if (hit == std::string_view::npos) break;
    out.append(text.substr(pos, hit - pos));
    out.append(to);
    pos = hit + from.size();
  }
  out.append(text.substr(pos));
  return out;
}

}  // namespace tw
