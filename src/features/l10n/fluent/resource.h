// Fluent documents (FTL) parsed into resources, with the runtime shape that formatting walks.
//
// The whole syntax is read: messages and terms with values and attributes; comments of "#", "##"
// and "###"; LF and CRLF line ends (a lone carriage return is an ordinary character); patterns
// with indented continuation lines, whose smallest indentation is removed; placeables of
// variables, messages and their attributes, terms with arguments, function calls with
// positional and named arguments, string literals with their escapes, number literals and nested
// placeables; select expressions on variables, literals, calls and term attributes.
//
// An entry that breaks the grammar is skipped up to the next line that can start an entry (a
// letter, "-" or "#") that follows the point where reading failed, and the error names the
// entry's first line; every other entry is kept. Nesting deeper than `kMaxNesting` is refused so
// that reading never runs out of stack.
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
  enum class Kind { string, number, variable, message, term, call, select };
  Kind kind = Kind::string;
  // The text of a string; the name of a variable, message, term ("-" kept) or function.
  std::string_view name;
  std::string_view attr;  // the attribute of a message or term reference, empty for none
  double number = 0;
  int precision = 0;  // fraction digits written in a number literal
  // The arguments of a call or a term reference; named values are literals.
  std::vector<ExprPtr> positional;
  std::vector<std::pair<std::string_view, ExprPtr>> named;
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
  // "line N: what", one per skipped entry, in document order; N is the entry's first line.
  std::vector<std::string> errors;
};

inline constexpr int kMaxNesting = 1000;

ParsedResource parse_resource(std::string_view source);

}  // namespace tw::features::l10n::fluent
