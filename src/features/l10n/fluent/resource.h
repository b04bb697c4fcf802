// Fluent documents (FTL) parsed into resources: the part of the syntax the program's translations
// use, read strictly, with the runtime shape that formatting walks.
//
// The subset:
// - entries: messages with a value, attributes or both; terms with a value and attributes;
//   comment lines of "#", "##" and "###"; blank lines; LF and CRLF line ends;
// - patterns: inline text and indented continuation lines (the smallest indentation of the
//   continuation lines is removed, blank lines inside a pattern are kept, trailing spaces of the
//   last line are dropped); placeables of a variable `{ $var }`, a message `{ msg }` or one of its
//   attributes `{ msg.attr }`, a term `{ -term }`, a string literal with the escapes `\"`, `\\`,
//   `\uHHHH` and `\UHHHHHH`, a number literal (its fraction digits kept), a nested placeable;
// - select expressions on a variable or a literal, with identifier and number keys and exactly
//   one default variant.
// Refused as parse errors naming the construct and its line, although Fluent has them: function
// calls, term arguments and term attributes as selectors. A lone carriage return and nesting
// deeper than `kMaxNesting` are refused too, which Fluent would read.
//
//   auto parsed = parse_resource("hello = Hello, { $name }!\n");
//   parsed.errors.empty();          // true
//   parsed.resource.body[0].id;     // "hello"
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tw::features::l10n::fluent {

struct Expression;
using ExprPtr = std::unique_ptr<const Expression>;

// Either a text (`expr` null) or a placeable. A pattern may hold several texts in a row: the
// count of elements decides whether placeables are isolated, as in the reference formatter.
struct PatternElement {
  std::string text;
  ExprPtr expr;
};
using Pattern = std::vector<PatternElement>;

struct Variant {
  ExprPtr key;  // a string (identifier key) or a number
  Pattern value;
};

struct Expression {
  enum class Kind { string, number, variable, message, term, select };
  Kind kind = Kind::string;
  std::string name;  // the text of a string; the name of a variable, message or term ("-" kept)
  std::string attr;  // the attribute of a message reference, empty for none
  double number = 0;
  int precision = 0;  // fraction digits written in a number literal
  ExprPtr selector;
  std::vector<Variant> variants;
  std::size_t star = 0;  // index of the default variant
};

struct Entry {
  std::string id;  // terms keep their leading "-"
  std::optional<Pattern> value;
  std::vector<std::pair<std::string, Pattern>> attributes;
  int line = 0;
};

struct Resource {
  std::vector<Entry> body;
};

struct ParsedResource {
  Resource resource;
  // "line N: what", one per refused entry, in document order.
  std::vector<std::string> errors;
};

inline constexpr int kMaxNesting = 1000;

ParsedResource parse_resource(std::string_view source);

}  // namespace tw::features::l10n::fluent
