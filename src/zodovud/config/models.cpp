#include "zodovud/config/models.h"

#include <tuple>

#include "utils/utf8.h"

namespace tw::zodovud::config {
namespace {

// The non-text forms of a colour, tried in this order; a value that fits none is refused with
// the untagged-enum text that names InnerColor.
struct ColorTriple {
  std::tuple<std::uint8_t, std::uint8_t, std::uint8_t> value;
};
struct ColorQuad {
  std::tuple<std::uint8_t, std::uint8_t, std::uint8_t, std::uint8_t> value;
};
struct ColorTable {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
  std::optional<std::uint8_t> alpha;
};
struct InnerColor : std::variant<ColorTriple, ColorQuad, ColorTable> {
  using std::variant<ColorTriple, ColorQuad, ColorTable>::variant;
};
constexpr auto wire_description(wire::For<InnerColor>) {
  using namespace wire;
  return untagged<InnerColor>(
      "InnerColor", newtype_variant<ColorTriple>("triple", &ColorTriple::value),
      newtype_variant<ColorQuad>("quad", &ColorQuad::value),
      variant<ColorTable>("table", field("red", &ColorTable::red),
                          field("green", &ColorTable::green), field("blue", &ColorTable::blue),
                          field("alpha", &ColorTable::alpha)));
}

constexpr char kHexLengthError[] =
    "Invalid hex color length, must be either 3, 6 or 8, for example: #fff, #ffffff, or "
    "#ffffffff";
constexpr char kUntaggedColorError[] = "data did not match any variant of untagged enum InnerColor";
// The integer parser's word for a group that is not hexadecimal.
constexpr char kInvalidDigit[] = "invalid digit found in string";

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool read_hex_color(std::string_view text, wire::Context& c, RgbaColor& out) {
  text = trim_ascii_white_space(text);
  if (!text.empty() && text.front() == '#') text.remove_prefix(1);

  // Lengths count bytes, so a multi-byte character can never pass as a digit.
  std::string digits;
  switch (text.size()) {
    case 3:
      for (char ch : text) {
        digits += ch;
        digits += ch;
      }
      digits += "ff";
      break;
    case 6:
      digits = std::string(text) + "ff";
      break;
    case 8:
      digits = std::string(text);
      break;
    default:
      return wire::fail_custom(c, kHexLengthError);
  }
  std::uint8_t components[4];
  for (int i = 0; i < 4; ++i) {
    const int high = hex_digit(digits[2 * i]);
    const int low = hex_digit(digits[2 * i + 1]);
    if (high < 0 || low < 0) return wire::fail_custom(c, kInvalidDigit);
    components[i] = static_cast<std::uint8_t>(high * 16 + low);
  }
  out = {components[0], components[1], components[2], components[3]};
  return true;
}

}  // namespace
}  // namespace tw::zodovud::config

namespace tw::wire {

bool Codec<zodovud::config::RgbaColor>::read(Node n, Context& c, zodovud::config::RgbaColor& out) {
  using namespace zodovud::config;
  if (n.kind() == Kind::string) return read_hex_color(n.string(), c, out);
  // Only three or four components make a colour; the table form's positional reading would
  // otherwise take any longer array and drop the rest.
  if (n.kind() == Kind::array && n.size() != 3 && n.size() != 4) {
    return fail_custom(c, kUntaggedColorError);
  }
  InnerColor inner;
  if (!Codec<InnerColor>::read(n, c, inner)) return false;
  if (const auto* t = std::get_if<ColorTriple>(&inner)) {
    out = {std::get<0>(t->value), std::get<1>(t->value), std::get<2>(t->value), 255};
  } else if (const auto* q = std::get_if<ColorQuad>(&inner)) {
    out = {std::get<0>(q->value), std::get<1>(q->value), std::get<2>(q->value),
           std::get<3>(q->value)};
  } else {
    const auto& table = std::get<ColorTable>(inner);
    out = {table.red, table.green, table.blue, table.alpha.value_or(255)};
  }
  return true;
}

void Codec<zodovud::config::RgbaColor>::write(Writer& w, const zodovud::config::RgbaColor& v) {
  w.begin_array();
  w.u64(v.red);
  w.u64(v.green);
  w.u64(v.blue);
  w.u64(v.alpha);
  w.end_array();
}

}  // namespace tw::wire
