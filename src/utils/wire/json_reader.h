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
#include "utils/wire/node.h"

namespace tw::wire {

// Deepest nesting of arrays and objects that still reads: the 128th level fails.
inline constexpr int kMaxDepth = 127;

inline constexpr char kRecursionLimitExceeded[] = "recursion limit exceeded";

tw::Result<Document> parse_document(std::string_view text);

// The same bound for a value parsed elsewhere (IPC arguments handed over as values): checked
// without recursion, so that it can run before anything copies or walks the value recursively.
tw::Result<> check_nesting(const nlohmann::json& value);

}  // namespace tw::wire
