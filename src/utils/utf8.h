// UTF-8 checks and lossy decoding.
//
// Linux file names and tool output need not be UTF-8, while every text the program hands on must
// be. `utf8_lossy` replaces each maximal invalid subsequence with U+FFFD, the way most decoders
// do, so one bad byte costs one replacement character and nothing else.
//
//   tw::utf8_lossy("a\xFF" "b");   // "a\uFFFDb"
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tw {

bool is_valid_utf8(std::string_view bytes);
// The length of the valid sequence (an ASCII byte included) that starts at `bytes[at]`, or 0 when
// none starts there; then `invalid` is set to the length of the maximal invalid prefix that one
// U+FFFD replaces (at least 1).
std::size_t utf8_sequence_length(std::string_view bytes, std::size_t at, std::size_t& invalid);
std::string utf8_lossy(std::string_view bytes);
// Appends the lossy decoding of `bytes` to `out`.
void append_utf8_lossy(std::string& out, std::string_view bytes);
// Appends the UTF-8 encoding of the code point `cp` (a scalar value: callers replace surrogates).
void append_utf8(std::string& out, char32_t cp);
// `text` without the Unicode White_Space characters at either end (valid UTF-8 expected; a bad
// byte is not white space and stops the trimming).
std::string_view trim_unicode_white_space(std::string_view text);
// `text` without the ASCII white space (space, \t, \n, \r, \f, \v) at either end.
std::string_view trim_ascii_white_space(std::string_view text);
// The pieces of `text` between runs of Unicode White_Space characters; never an empty piece. A bad
// byte is not white space and stays inside its piece.
std::vector<std::string_view> split_unicode_white_space(std::string_view text);
// Appends `text` lowered as far as ASCII is concerned: ASCII capitals, and the two characters
// whose full Unicode lower case reaches ASCII letters (KELVIN SIGN to "k", LATIN CAPITAL LETTER I
// WITH DOT ABOVE to "i" and a combining dot). Every other character stays outside ASCII under
// either mapping and is copied as it is, so for comparing with ASCII texts this equals full
// Unicode lowering.
void append_ascii_lowered(std::string& out, std::string_view text);
std::string ascii_lowered(std::string_view text);

}  // namespace tw
