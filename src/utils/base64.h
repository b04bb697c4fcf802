// Strict base64 (RFC 4648): the standard alphabet for signatures and keys, and the URL- and
// filename-safe alphabet without padding for values carried in links.
//
// A signature or key text is trusted only if it reads one way: the decoder requires "=" padding
// to a multiple of four characters, refuses every character outside the alphabet (inner white
// space and line breaks included) and refuses unused trailing bits that are not zero, so that
// two different texts never decode to the same bytes. Each refusal says why in a short text.
//
//   tw::strict_base64_decode("aGk=");   // "hi"
//   tw::strict_base64_decode("aGk");    // error "invalid length 3"
//   tw::strict_base64url_decode("-_8");  // "\xfb\xff"
#pragma once

#include <string>
#include <string_view>

#include "utils/error.h"

namespace tw {

Result<std::string> strict_base64_decode(std::string_view text);
// RFC 4648 section 5 without padding: "-" and "_" in place of "+" and "/", any "=" refused, and
// a length of 1 modulo 4 refused as no whole byte. Zero trailing bits are required here too.
Result<std::string> strict_base64url_decode(std::string_view text);
std::string base64_encode(std::string_view bytes);

}  // namespace tw
