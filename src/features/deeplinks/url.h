// ParsedUrl and parse_url: the links of the program's own scheme, read the way browsers and the
// shell read them (the WHATWG URL standard), for the one form such links take: a scheme, "//",
// an opaque host (optionally with user information and a port), a path, a query and a fragment.
//
// The scheme is lower-cased; the host and the path segments stay as written ("Desktop" is another
// host than "desktop"), except that what the standard percent-encodes is encoded: C0 controls and
// non-ASCII bytes everywhere, and the path's, query's and fragment's own sets (space among them).
// "." and ".." segments are resolved. A text without a scheme, without "//" after it, with a
// forbidden code point in the host (an IPv6 "[...]" host included) or with a bad port is no URL.
// Every scheme is read by the standard's rules for schemes without special handling: "http:" or
// "file:" texts are not read as browsers read them, which no caller needs.
//
//   auto url = parse_url("TARNWHISTLE://desktop/files/add?file_paths=a|b");
//   url->scheme;         // "tarnwhistle"
//   url->segments;       // {"files", "add"}
//   url->query;          // "file_paths=a|b"
//   url->serialisation;  // "tarnwhistle://desktop/files/add?file_paths=a|b"
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/error.h"

namespace tw::features::deeplinks {

struct ParsedUrl {
  std::string scheme;
  std::string host;
  // The path without its leading "/", split at every "/"; empty when the URL has no path.
  std::vector<std::string> segments;
  // The text after "?" up to "#"; none without a "?".
  std::optional<std::string> query;
  std::optional<std::string> fragment;
  std::string serialisation;
  bool operator==(const ParsedUrl&) const = default;
};

Result<ParsedUrl> parse_url(std::string_view text);

}  // namespace tw::features::deeplinks
