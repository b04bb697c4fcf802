// Strict base64 (RFC 4648, standard alphabet) for signatures and keys.
//
// A signature or key text is trusted only if it reads one way: the decoder requires "=" padding
// to a multiple of four characters, refuses every character outside the alphabet (inner white
// space and line breaks included) and refuses unused trailing bits that are not zero, so that
// two different texts never decode to the same bytes. Each refusal says why in a short text.
//
//   tw::strict_base64_decode("aGk=");   // "hi"
//   tw::strict_base64_decode("aGk");    // error "invalid length 3"
#pragma once

#include <string>
#include <string_view>

#include "utils/error.h"

namespace tw {

Result<std::string> strict_base64_decode(std::string_view text);
std::string base64_encode(std::string_view bytes);

}  // namespace tw
