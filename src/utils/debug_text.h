// Text in double quotes as debug renderings show it, and the excerpt of a value an error quotes.
//
// Error texts and debug forms of records quote texts the same way everywhere: quotes,
// backslashes and the common controls by their short escapes, other controls as \u{hex}, every
// other byte unchanged. An error text, an answer or a log line quotes at most the first 200
// characters of a value that came from outside, followed by "…(N bytes)" with the whole value's
// length, so that a 10 MB argument never makes a 10 MB error. Every door (IPC, the HTTP API, the
// MCP endpoint, the file proxy) cuts with these; the cut never splits a UTF-8 character.
//
//   tw::debug_quoted("say \"hi\"\n");   // "\"say \\\"hi\\\"\\n\""
//   tw::debug_quoted_excerpt(long_text);  // "\"aaa…aaa\"…(10485760 bytes)"
//   "Unknown tool: " + tw::excerpt(name);  // "Unknown tool: ggg…ggg…(2000000 bytes)"
//   "'" + std::string(tw::excerpt_head(path)) + "'" + tw::excerpt_tail(path);
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tw {

std::string debug_quoted(std::string_view text);
void append_debug_quoted(std::string& out, std::string_view text);

inline constexpr std::size_t kExcerptCharacters = 200;

// `text` up to its first kExcerptCharacters characters (code points; never a part of one).
std::string_view excerpt_head(std::string_view text);
// What follows the quoted head: nothing when that is all of `text`, else "…(N bytes)".
std::string excerpt_tail(std::string_view text);
// The head and then the tail, for a value quoted without quotes around it.
std::string excerpt(std::string_view text);
// debug_quoted of the head, then the tail.
std::string debug_quoted_excerpt(std::string_view text);

}  // namespace tw
