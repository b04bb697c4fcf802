// The JSON library's templates for the program's two value types, instantiated once
// (json_instances.cpp) instead of in every unit that parses, builds or writes a value: the
// parser, lexer and serializer made up a tenth to a fifth of many units' compile time. The shared
// precompiled header holds these declarations (cmake/tw.cmake), and every target that uses it
// links the instantiations. Member templates (get<T>, the converting constructors) stay
// implicit: their arguments are the users' own types.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace tw::json_instances {
using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;
// The input forms parse() meets here: a std::string, and a string view or character pointer.
using StringInput = nlohmann::detail::iterator_input_adapter<std::string::const_iterator>;
using PointerInput = nlohmann::detail::iterator_input_adapter<const char*>;
}  // namespace tw::json_instances

#define TW_JSON_INSTANCES(PREFIX)                                                                 \
  PREFIX template class nlohmann::basic_json<>;                                                   \
  PREFIX template class nlohmann::basic_json<nlohmann::ordered_map>;                              \
  PREFIX template class nlohmann::detail::serializer<tw::json_instances::Json>;                   \
  PREFIX template class nlohmann::detail::serializer<tw::json_instances::OrderedJson>;            \
  PREFIX template class nlohmann::detail::json_sax_dom_parser<tw::json_instances::Json>;          \
  PREFIX template class nlohmann::detail::json_sax_dom_callback_parser<tw::json_instances::Json>; \
  PREFIX template class nlohmann::detail::json_sax_dom_parser<tw::json_instances::OrderedJson>;   \
  PREFIX template class nlohmann::detail::json_sax_dom_callback_parser<                           \
      tw::json_instances::OrderedJson>;                                                           \
  TW_JSON_PARSER_INSTANCES(PREFIX, tw::json_instances::Json, tw::json_instances::StringInput)     \
  TW_JSON_PARSER_INSTANCES(PREFIX, tw::json_instances::Json, tw::json_instances::PointerInput)    \
  TW_JSON_PARSER_INSTANCES(PREFIX, tw::json_instances::OrderedJson, tw::json_instances::StringInput)

// The parser's SAX walk is a member template: each of its two consumers is named.
#define TW_JSON_PARSER_INSTANCES(PREFIX, JSON, INPUT)                             \
  PREFIX template class nlohmann::detail::lexer<JSON, INPUT>;                     \
  PREFIX template class nlohmann::detail::parser<JSON, INPUT>;                    \
  PREFIX template bool nlohmann::detail::parser<JSON, INPUT>::sax_parse_internal( \
      nlohmann::detail::json_sax_dom_parser<JSON>*);                              \
  PREFIX template bool nlohmann::detail::parser<JSON, INPUT>::sax_parse_internal( \
      nlohmann::detail::json_sax_dom_callback_parser<JSON>*);

TW_JSON_INSTANCES(extern)
