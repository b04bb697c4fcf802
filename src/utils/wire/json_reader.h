// wire::parse_document: the strict JSON text reader under every record read from text. It parses
// in one streaming pass into a wire::Document that keeps members in their text order and keeps
// repeated names (so that record readers can refuse them), tells integers from floats (1, 1.0
// and 1e0 are three different things to a reader), reads every u64, refuses text after the value
// and refuses nesting of 128 levels or more with "recursion limit exceeded". `check_nesting`
// holds a value parsed elsewhere to the same bound.
//
//   auto doc = tw::wire::parse_document(R"({"a":[1,2.5]})");
//   if (doc) use(tw::wire::Node::of(*doc));
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "utils/error.h"
#include "utils/wire/codec.h"
#include "utils/wire/node.h"

namespace tw::wire {

// Deepest nesting of arrays and objects that still reads: the 128th level fails.
inline constexpr int kMaxDepth = 127;

inline constexpr char kRecursionLimitExceeded[] = "recursion limit exceeded";

tw::Result<Document> parse_document(std::string_view text);

// The two ways a located read fails (`read_json_located`): the text is no single JSON value
// (syntax), or the value does not fit the record (data).
inline constexpr ErrorKind kJsonSyntaxError{"json-syntax-error"};
inline constexpr ErrorKind kJsonDataError{"json-data-error"};

// "files[1].outputDirectory: {reason} at line {l} column {c}" for the value the trail names (the
// path left out at the root); lines and columns count from 1, columns in characters.
tw::Error located_data_error(std::string_view text, const MemberTrail& trail, std::string reason);
// The parser's failure with its position: the parser's own texts carry one; the nesting limit
// gets the position of the bracket that opened one level too many.
tw::Error located_syntax_error(std::string_view text, const tw::Error& parse_failure);

// The same bound for a value parsed elsewhere (IPC arguments handed over as values): checked
// without recursion, so that it can run before anything copies or walks the value recursively.
tw::Result<> check_nesting(const nlohmann::json& value);

}  // namespace tw::wire
