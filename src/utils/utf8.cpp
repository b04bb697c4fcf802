/*
 * Checks, repairs, trims, splits and lowers UTF-8 text held as plain bytes. `utf8_sequence_length`
 * is the single judge of what is well formed: validation, lossy decoding and `decode_at` all rely
 * on it for non-ASCII bytes. The two checking loops pass over ASCII runs with `skip_ascii` and
 * call the judge only at a byte of 0x80 or above. Trimming and splitting return views into the
 * caller's text, so that text must outlive them.
 */
#include "utils/utf8.h"

#include <cstdint>
#include <cstring>
#include <utility>

namespace tw {

// The lead byte fixes how many continuation bytes must follow and, for some leads, a narrower
// range for the first of them. `i` must be inside `s`.
std::size_t utf8_sequence_length(std::string_view s, std::size_t i, std::size_t& consumed) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  consumed = 1;
  if (c < 0x80) return 1;
  std::size_t need;
  // The narrowed bounds shut out overlong forms (after E0 and F0), surrogates (after ED) and
  // values above U+10FFFF (after F4).
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) {
      consumed = k;
      return 0;
    }
    const unsigned char n = b(i + k);
    const unsigned char min = k == 1 ? lo : 0x80;
    const unsigned char max = k == 1 ? hi : 0xBF;
    if (n < min || n > max) {
      // The `k` bytes before the offending one form the invalid prefix. For E2 82 41 the third
      // byte fails at `k` = 2, so E2 82 is replaced as one and 41 is read afresh.
      consumed = k;
      return 0;
    }
  }
  return need + 1;
}

namespace {

// The end of the run of ASCII bytes that starts at `i`, eight bytes at a time: tool output is
// mostly ASCII, and the process runner checks every line of it.
std::size_t skip_ascii(std::string_view s, std::size_t i) {
  constexpr std::uint64_t kHighBits = 0x8080808080808080ull;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t word;
    // Copying avoids an unaligned read through a cast pointer. The mask is the same in every byte,
    // so byte order does not matter.
    std::memcpy(&word, s.data() + i, sizeof word);
    if ((word & kHighBits) != 0) break;
  }
  // Finishes the last few bytes, or finds the exact non-ASCII byte within the word that stopped
  // the loop above.
  while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80)
    ++i;
  return i;
}

}  // namespace

bool is_valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      i = skip_ascii(s, i);
      continue;
    }
    std::size_t consumed;
    const std::size_t n = utf8_sequence_length(s, i, consumed);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

void append_utf8_lossy(std::string& out, std::string_view s) {
  std::size_t i = 0;
  std::size_t run_start = 0;
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      i = skip_ascii(s, i);
      continue;
    }
    std::size_t consumed;
    const std::size_t n = utf8_sequence_length(s, i, consumed);
    if (n > 0) {
      i += n;
      continue;
    }
    // Bytes from `run_start` up to `i` are valid and not yet copied, so they must go out before
    // the replacement character.
    out.append(s.substr(run_start, i - run_start));
    out.append("\xEF\xBF\xBD");
    i += consumed;
    run_start = i;
  }
  out.append(s.substr(run_start));
}

std::string utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  append_utf8_lossy(out, s);
  return out;
}

namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// The code point starting at `i` and its length; length 0 for a byte that starts none.
std::pair<char32_t, std::size_t> decode_at(std::string_view s, std::size_t i) {
  std::size_t consumed;
  const std::size_t n =
      static_cast<unsigned char>(s[i]) < 0x80 ? 1 : utf8_sequence_length(s, i, consumed);
  // Zero length marks the failure; the code point 0 alone would look like a real NUL byte.
  if (n == 0) return {0, 0};
  auto b = [&](std::size_t k) {
    return static_cast<char32_t>(static_cast<unsigned char>(s[i + k]));
  };
  switch (n) {
    case 1:
      return {b(0), 1};
    case 2:
      // The masks strip the marker bits: C2 A0 gives (0x02 << 6) | 0x20 = U+00A0.
      return {((b(0) & 0x1F) << 6) | (b(1) & 0x3F), 2};
    case 3:
      return {((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F), 3};
    default:
      return {((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F),
              4};
  }
}

}  // namespace

std::string_view trim_ascii_white_space(std::string_view text) {
  auto blank = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  while (!text.empty() && blank(text.front()))
    text.remove_prefix(1);
  while (!text.empty() && blank(text.back()))
    text.remove_suffix(1);
  return text;
}

std::string_view trim_unicode_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    auto [c, n] = decode_at(text, begin);
    if (n == 0 || !is_white_space(c)) break;
    begin += n;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Step back to the start of the last code point.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
      --start;
    auto [c, n] = decode_at(text, start);
    // The sequence must end exactly at `end`. In C2 A0 80 the step back reaches C2, which decodes
    // to two bytes out of three, so the stray 80 stops the trimming.
    if (n != end - start || !is_white_space(c)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::vector<std::string_view> split_unicode_white_space(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    auto [c, n] = decode_at(text, i);
    if (n != 0 && is_white_space(c)) {
      // The check drops the empty piece that leading or repeated white space would give.
      if (i > start) pieces.push_back(text.substr(start, i - start));
      i += n;
      start = i;
    } else {
      i += n == 0 ? 1 : n;
    }
  }
  if (i > start) pieces.push_back(text.substr(start, i - start));
  return pieces;
}

void append_ascii_lowered(std::string& out, std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c >= 'A' && c <= 'Z') {
      out += static_cast<char>(c + ('a' - 'A'));
    } else if (text.substr(i, 3) == "\xE2\x84\xAA") {
      out += 'k';
      // The loop's own increment skips the third byte.
      i += 2;
    } else if (text.substr(i, 2) == "\xC4\xB0") {
      // Two bytes become three, so the output can be longer than the input and outgrow the reserve
      // in `ascii_lowered`.
      out += "i\xCC\x87";
      i += 1;
    } else {
      out += c;
    }
  }
}

std::string ascii_lowered(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_ascii_lowered(out, text);
  return out;
}

// Picks the shortest form for the value. U+20AC is below 0x10000 and takes three bytes: 0xE0 | 2,
// 0x80 | 0x02 and 0x80 | 0x2C, that is E2 82 AC.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace tw
