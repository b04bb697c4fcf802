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

}  // namespace tw::wire
