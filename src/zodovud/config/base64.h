// Strict decoding of standard base64 (RFC 4648 alphabet, "=" padding required), as the built-in
// signing key is supplied. Anything else is refused with a short reason: a symbol outside the
// alphabet, a length that is not a multiple of four, misplaced padding, or non-zero bits after
// the last byte (so every byte string has exactly one accepted text).
//
//   decode_base64("aGk=");   // "hi"
//   decode_base64("aGk");    // error "invalid length 3"
#pragma once

#include <string>
#include <string_view>

#include "utils/error.h"

namespace tw::zodovud::config {

tw::Result<std::string> decode_base64(std::string_view text);

}  // namespace tw::zodovud::config
