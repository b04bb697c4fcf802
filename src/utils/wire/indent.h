// Indented JSON text for people to read (the MCP resources): the compact text the writer wrote,
// laid out again. Kept apart from writer.h, which nearly every unit includes.
//
//   tw::wire::indent_json(R"({"a":[1,{}]})");   // "{\n  \"a\": [\n    1,\n    {}\n  ]\n}"
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tw::wire {

// `compact` (no white space outside strings, as the writer writes) with every member and element
// on a line of its own, indented by `blanks` per level, ": " after a name, and {} and [] kept for
// empty ones; no line feed after the last bracket.
std::string indent_json(std::string_view compact, std::size_t blanks = 2);

// The inside of the JSON string literal of `s`, without its quotes, as `Writer::append_string`
// writes it.
void append_json_escaped(std::string& out, std::string_view s);

// Appends the JSON string literal of `indent_json(compact, blanks)` (what `Writer::string` writes
// of it) in one pass, without the indented text in a buffer of its own.
void append_indented_json_string(std::string& out, std::string_view compact,
                                 std::size_t blanks = 2);

}  // namespace tw::wire
