// Trimming Unicode white space (the White_Space property: tab to carriage return, space, U+0085,
// U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F, U+3000) from both ends of
// a UTF-8 text. Signature files written by other tools may end with any of them.
//
//   trim_unicode_whitespace("\u00A0abc\r\n");   // "abc"
#pragma once

#include <string_view>

namespace tw::service::remote_config {

std::string_view trim_unicode_whitespace(std::string_view text);

}  // namespace tw::service::remote_config
