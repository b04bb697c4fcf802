// wire::parse_json5 and wire::read_json5: the JSON5 reading mode of the wire kit, for the signed
// remote documents (the remote configuration manifest, the extension publishing registry). It
// parses into the same wire::Document as the JSON text reader, so typed records refuse repeated
// members and free values keep the later one, exactly as for JSON; a plain JSON document reads
// identically through both readers. On top of JSON it takes comments, trailing commas, unquoted
// member names, single-quoted strings, hexadecimal numbers, leading or trailing decimal points,
// an explicit plus sign, Infinity and NaN, line continuations and the JSON5 escapes.
//
//   auto doc = tw::wire::parse_json5("{a: 0x10, /* note */ b: [.5, +1,],}");
//   tw::wire::number_text(*doc, {"a"})->syntax == tw::wire::NumberSyntax::hexadecimal;
//   auto reg = tw::wire::read_json5<Registry>(text);   // errors as for read_json
//
// A malformed text fails with "{what} at line {l} column {c}" (both counted from 1, columns in
// characters); nesting of 128 levels or more fails with "recursion limit exceeded". Refused on
// purpose: unquoted member names with characters beyond ASCII, \u escapes of lone surrogates,
// hexadecimal numbers beyond 64 bits, and text that is not UTF-8.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "utils/error.h"
#include "utils/wire/json_reader.h"
#include "utils/wire/node.h"
#include "utils/wire/wire.h"

namespace tw::wire {

// How a number was written, so that a record with rules of its own for integer members (which
// forms it takes, whether 1.0 counts) can apply them after reading.
enum class NumberSyntax : std::uint8_t {
  none,         // not a number
  decimal,      // 12, -3
  fractional,   // 1.5, .5, 5., 1e3
  hexadecimal,  // 0x1F, -0X10
  infinity,     // Infinity, -Infinity
  nan,          // NaN
};

struct NumberText {
  NumberSyntax syntax = NumberSyntax::none;
  char sign = 0;  // '+', '-' or 0 when written without one
  // The number exactly as written, sign included: Json5Document::number_chars[offset, +size).
  std::uint32_t offset = 0;
  std::uint32_t size = 0;
};

struct Json5Document {
  Document doc;
  // One entry per doc.values element, in the same order.
  std::vector<NumberText> numbers;
  std::string number_chars;

  std::string_view literal(const NumberText& n) const {
    return std::string_view(number_chars).substr(n.offset, n.size);
  }
};

tw::Result<Json5Document> parse_json5(std::string_view text);

// One step of a path into a document: a member name (its last occurrence) or an array index.
using PathStep = std::variant<std::string_view, std::size_t>;

// The number at `path`, or nullptr when there is no value there or it is not a number.
const NumberText* number_text(const Json5Document& doc, std::initializer_list<PathStep> path);

template <class T>
tw::Result<T> read_json5(std::string_view text) {
  auto parsed = parse_json5(text);
  if (!parsed) return std::unexpected(std::move(parsed).error());
  return read_node<T>(Node::of(parsed->doc));
}

}  // namespace tw::wire
