// Text in double quotes as debug renderings show it.
//
// Error texts and debug forms of records quote texts the same way everywhere: quotes,
// backslashes and the common controls by their short escapes, other controls as \u{hex}, every
// other byte unchanged.
//
//   tw::debug_quoted("say \"hi\"\n");   // "\"say \\\"hi\\\"\\n\""
#pragma once

#include <string>
#include <string_view>

namespace tw {

std::string debug_quoted(std::string_view text);
void append_debug_quoted(std::string& out, std::string_view text);

}  // namespace tw
