/*
 * Produces the texts that describe script values in debug output and conversion errors.
 * value_debug_text picks a form by the kind of the view and builds it from the smaller helpers
 * here, which quote strings, print optional fields and format doubles. conversion_error_text
 * stands apart from them and is also used by the sleep argument check. The tests compare some of
 * these texts literally, so spacing and punctuation are part of the behaviour.
 */
#include "zodovud/js/value_debug.h"

#include "utils/debug_text.h"

#include <fmt/format.h>

#include <cmath>

namespace tw::zodovud::js {

std::string_view value_kind_name(ValueKind kind) {
  switch (kind) {
    case ValueKind::kUninitialized:
      return "Uninitialized";
    case ValueKind::kUndefined:
      return "Undefined";
    case ValueKind::kNull:
      return "Null";
    case ValueKind::kBool:
      return "Bool";
    case ValueKind::kInt:
      return "Int";
    case ValueKind::kFloat:
      return "Float";
    case ValueKind::kString:
      return "String";
    case ValueKind::kSymbol:
      return "Symbol";
    case ValueKind::kArray:
      return "Array";
    case ValueKind::kConstructor:
      return "Constructor";
    case ValueKind::kFunction:
      return "Function";
    case ValueKind::kPromise:
      return "Promise";
    case ValueKind::kException:
      return "Exception";
    case ValueKind::kProxy:
      return "Proxy";
    case ValueKind::kObject:
      return "Object";
    case ValueKind::kModule:
      return "Module";
    case ValueKind::kBigInt:
      return "BigInt";
    case ValueKind::kUnknown:
      return "Unknown";
  }
  // Reached by a value that matches no case. With no default label, a compiler can still warn when
  // a new enumerator is left out of the switch.
  return "Unknown";
}

// Same kinds as value_kind_name but in lower case, except BigInt, which keeps its capitals. A new
// kind needs an entry in both switches and in value_debug_text.
std::string_view value_kind_type_name(ValueKind kind) {
  switch (kind) {
    case ValueKind::kUninitialized:
      return "uninitialized";
    case ValueKind::kUndefined:
      return "undefined";
    case ValueKind::kNull:
      return "null";
    case ValueKind::kBool:
      return "bool";
    case ValueKind::kInt:
      return "int";
    case ValueKind::kFloat:
      return "float";
    case ValueKind::kString:
      return "string";
    case ValueKind::kSymbol:
      return "symbol";
    case ValueKind::kArray:
      return "array";
    case ValueKind::kConstructor:
      return "constructor";
    case ValueKind::kFunction:
      return "function";
    case ValueKind::kPromise:
      return "promise";
    case ValueKind::kException:
      return "exception";
    case ValueKind::kProxy:
      return "proxy";
    case ValueKind::kObject:
      return "object";
    case ValueKind::kModule:
      return "module";
    case ValueKind::kBigInt:
      return "BigInt";
    case ValueKind::kUnknown:
      return "unknown";
  }
  return "unknown";
}

std::string debug_string(std::string_view text) {
  return debug_quoted(text);
}

// Keeps an absent text apart from an empty one: the first prints None, the second is still wrapped
// in Some(...).
std::string debug_optional_string(const std::optional<std::string>& text) {
  return text ? "Some(" + debug_string(*text) + ")" : "None";
}

// Both fields are printed even when absent, so a record with neither reads `Exception { message:
// None, stack: None }`.
std::string exception_record_text(const std::optional<std::string>& message,
                                  const std::optional<std::string>& stack) {
  return "Exception { message: " + debug_optional_string(message) +
         ", stack: " + debug_optional_string(stack) + " }";
}

std::string shortest_double_text(double value) {
  // Handled here for its spelling, as fmt would print it in lower case. The sign of a NaN is
  // dropped too.
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  // Without a precision, fmt writes the fewest digits that read back as the same double, so 0.1
  // stays 0.1.
  return fmt::format("{}", value);
}

// The kind decides which field of the view is read, so a view must have the field for its kind
// filled in; the others are ignored.
std::string value_debug_text(const ValueView& v) {
  switch (v.kind) {
    case ValueKind::kUninitialized:
      return "Uninitialized";
    case ValueKind::kUndefined:
      // The kind name is followed directly by the quoted type name, with no space or brackets.
      return "Undefined\"undefined\"";
    case ValueKind::kNull:
      return "Null\"null\"";
    case ValueKind::kBool:
      return v.boolean ? "Bool(true)" : "Bool(false)";
    case ValueKind::kInt:
      return fmt::format("Int({})", v.integer);
    case ValueKind::kFloat:
      return "Float(" + shortest_double_text(v.number) + ")";
    case ValueKind::kString:
      return "String(" + debug_string(v.text) + ")";
    case ValueKind::kSymbol:
    case ValueKind::kArray:
    case ValueKind::kConstructor:
    case ValueKind::kFunction:
    case ValueKind::kPromise:
    case ValueKind::kProxy:
    case ValueKind::kObject:
      // These kinds are shown by address, not by content: an array at address 255 prints as
      // Array(0xff).
      return fmt::format("{}(0x{:x})", value_kind_name(v.kind), v.address);
    case ValueKind::kException:
      // The line breaks after the opening bracket and after the closing one belong to the text, so
      // this form spans several lines.
      return "Exception(\n" + exception_record_text(v.message, v.stack) + ")\n";
    case ValueKind::kModule:
      return "Module\"module\"";
    case ValueKind::kBigInt:
      return "BigInt\"BigInt\"";
    case ValueKind::kUnknown:
      return "Unknown\"unknown\"";
  }
  return "Unknown\"unknown\"";
}

// `from` need not be a type name: the negative sleep error passes through with 'args[0]' there.
std::string conversion_error_text(std::string_view from, std::string_view to,
                                  std::string_view message) {
  std::string text = fmt::format("Error converting from js '{}' into type '{}'", from, to);
  // An empty message leaves out the colon as well. "f64", "i64" and "Overflow" give "Error
  // converting from js 'f64' into type 'i64': Overflow".
  if (!message.empty()) text += fmt::format(": {}", message);
  return text;
}

}  // namespace tw::zodovud::js
