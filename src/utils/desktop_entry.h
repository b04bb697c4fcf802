// Desktop Entry files (freedesktop.org): one argument of an Exec line, as it is written in the
// file. The argument is quoted, with '"', '`', '$' and '\' escaped inside the quotes; then, since
// the Exec value is itself a string value, every backslash is doubled; a '%' is doubled so that
// it is no field code. A reader that applies both rules gets the argument back unchanged.
//
//   "Exec=" + desktop_exec_quote("/opt/My $App/bin") + " %u"   // Exec="/opt/My \\$App/bin" %u
#pragma once

#include <string>
#include <string_view>

namespace tw {

std::string desktop_exec_quote(std::string_view arg);

}  // namespace tw
