// Decoding of application/x-www-form-urlencoded text, as query strings carry it.
//
// "+" is a blank and "%" with two hexadecimal digits is that byte; a "%" without them stays as it
// is, as browsers' form decoding leaves it. The bytes are not checked for UTF-8.
//
//   form_urldecode("a%2Fb+c")   // "a/b c"
#pragma once

#include <string>
#include <string_view>

namespace tw {

std::string form_urldecode(std::string_view text);

// The value of one hexadecimal digit (either case), -1 for any other character.
int hex_digit_value(char c);

}  // namespace tw
