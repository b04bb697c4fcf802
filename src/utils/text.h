// Plain text edits shared by the program and its tests.
//
//   tw::replace_all("a-b-c", "-", "+");   // "a+b+c"
#pragma once

#include <string>
#include <string_view>

namespace tw {

// Every occurrence of `from`, left to right and without overlap, replaced by `to`; the replaced
// text is never searched again. An empty `from` leaves the text as it is.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to);

}  // namespace tw
