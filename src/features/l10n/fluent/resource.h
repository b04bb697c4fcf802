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
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tw::features::l10n::fluent {

struct Expression;
// Expressions live in the storage of the resource they were read from.
using ExprPtr = const Expression*;

// Either a text (`expr` null) or a placeable. A pattern may hold several texts in a row: the
// count of elements decides whether placeables are isolated, as in the reference formatter.
// Texts and names are views of the resource's storage.
struct PatternElement {
  std::string_view text;
  ExprPtr expr = nullptr;
};
using Pattern = std::vector<PatternElement>;

struct Variant {
  ExprPtr key;  // a string (identifier key) or a number
  Pattern value;
};

struct Expression {
  enum class Kind { string, number, variable, message, term, select };
  Kind kind = Kind::string;
  std::string_view
      name;  // the text of a string; the name of a variable, message or term ("-" kept)
  std::string_view attr;  // the attribute of a message reference, empty for none
  double number = 0;
  int precision = 0;  // fraction digits written in a number literal
  ExprPtr selector = nullptr;
  std::vector<Variant> variants;
  std::size_t star = 0;  // index of the default variant
};

struct Entry {
  std::string_view id;  // terms keep their leading "-"
  std::optional<Pattern> value;
  std::vector<std::pair<std::string_view, Pattern>> attributes;
  int line = 0;
};

// What the views of a resource point into: the document's own copy, the texts made while reading
// it (escapes, line breaks) and its expressions, at addresses that stay put when the resource
// moves. A document of thousands of messages is read with a handful of allocations per message this
// way.
class ResourceStorage {
 public:
  explicit ResourceStorage(std::string_view source);
  ResourceStorage(const ResourceStorage&) = delete;
  ResourceStorage& operator=(const ResourceStorage&) = delete;

  std::string_view source() const { return source_; }
  std::string_view keep(std::string text);
  Expression& new_expression();

 private:
  static constexpr std::size_t kBlock = 128;
  std::string source_;
  std::deque<std::string> texts_;
  std::vector<std::unique_ptr<Expression[]>> blocks_;
  std::size_t used_ = kBlock;
};

struct Resource {
  std::vector<Entry> body;
  std::unique_ptr<ResourceStorage> storage;
};

struct ParsedResource {
  Resource resource;
  // "line N: what", one per refused entry, in document order.
  std::vector<std::string> errors;
};

inline constexpr int kMaxNesting = 1000;

ParsedResource parse_resource(std::string_view source);

}  // namespace tw::features::l10n::fluent
