// Debug texts of script values and of caught failures, as the host writes them into its error
// texts and console entries. Pure functions over a plain description of a value, so that the
// rendering is tested without an engine.
//
//   ValueView v{.kind = ValueKind::kFloat, .number = 1.5};
//   value_debug_text(v);      // "Float(1.5)"
//   debug_string("a\"b");     // "\"a\\\"b\""
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tw::zodovud::js {

enum class ValueKind {
  kUninitialized,
  kUndefined,
  kNull,
  kBool,
  kInt,
  kFloat,
  kString,
  kSymbol,
  kArray,
  kConstructor,
  kFunction,
  kPromise,
  kException,
  kProxy,
  kObject,
  kModule,
  kBigInt,
  kUnknown,
};

struct ValueView {
  ValueKind kind = ValueKind::kUninitialized;
  bool boolean = false;
  std::int32_t integer = 0;
  double number = 0;
  std::string text;            // kString: the string's content
  std::uintptr_t address = 0;  // object-like kinds and symbols
  // kException: the Error's message and stack.
  std::optional<std::string> message;
  std::optional<std::string> stack;
};

// The kind's name as value types are named in texts ("Int", "Object", ...).
std::string_view value_kind_name(ValueKind kind);
// The kind in the lower-case form of conversion errors ("string", "bool", "object", ...).
std::string_view value_kind_type_name(ValueKind kind);

// "Int(42)", "Float(1.5)", "Bool(true)", "Undefined\"undefined\"", "Object(0x7f...)",
// "String(\"x\")", "Exception(\n...)\n", "Uninitialized".
std::string value_debug_text(const ValueView& value);

// A text in double quotes with backslash escapes (\", \\, \n, \r, \t, \0, \u{..} for other
// control characters).
std::string debug_string(std::string_view text);
// Some("…") or None.
std::string debug_optional_string(const std::optional<std::string>& text);
// "Exception { message: Some(\"boom\"), stack: Some(\"...\") }"
std::string exception_record_text(const std::optional<std::string>& message,
                                  const std::optional<std::string>& stack);

// The shortest decimal text that reads back as `value` ("1.5", "0.1", "1e21", "NaN", "inf").
std::string shortest_double_text(double value);

// The engine-wrapper conversion error text: "Error converting from js 'string' into type 'f64'"
// and, with a message, "...: Overflow".
std::string conversion_error_text(std::string_view from, std::string_view to,
                                  std::string_view message = {});

}  // namespace tw::zodovud::js
