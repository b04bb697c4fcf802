// wire::Writer: the compact JSON writer behind every record writer. It never fails: text that is
// not valid UTF-8 (Linux paths need not be) is written with U+FFFD in place of each bad sequence,
// a float that is not finite is written as null, and commas and colons are placed by the writer
// itself, so a record writer only says key, value, key, value.
//
//   std::string out;
//   tw::wire::Writer w(out);
//   w.begin_object();
//   w.key("percentage");
//   w.f32(0.1f);        // {"percentage":0.1
//   w.end_object();     // {"percentage":0.1}
//
// A writer made over a JSON value builds that value instead of text, with the same members and
// values (a 32-bit float becomes its exact double): the form analytics records are sent in,
// without writing text and parsing it again.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tw::wire {

class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}
  explicit Writer(nlohmann::json& target) : out_(scratch_), target_(&target) {}

  // Out of line, as every record's writer calls them once per member: inlined, each member
  // repeated both sinks' code in every unit that writes the record.
  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  // A member name; the next call writes its value.
  void key(std::string_view name);

  void null();
  void boolean(bool b);
  void u64(std::uint64_t v);
  void i64(std::int64_t v);
  // The shortest text that reads back to the same 32-bit value, always with a fraction or an
  // exponent ("0.1", "1.0", "1e20"); NaN and infinities as null.
  void f32(float v);
  // The same for 64-bit values.
  void f64(double v);
  void string(std::string_view s);
  // A free JSON value: objects with their members in the value's own order (ascending byte order
  // of names for nlohmann::json, insertion order for ordered_json).
  void value(const nlohmann::json& v);
  void value(const nlohmann::ordered_json& v);
  // Text that is already one JSON value.
  void raw(std::string_view json);

  std::string& out() { return out_; }

  // The JSON string literal of `s` (quotes included), escaping `"`, `\` and control characters;
  // bytes that are not valid UTF-8 become U+FFFD.
  static void append_string(std::string& out, std::string_view s);

 private:
  void comma() {
    if (need_comma_) out_ += ',';
  }
  void put(std::string_view text) {
    comma();
    out_ += text;
    need_comma_ = true;
  }

  // The value-building side: the next value goes into the innermost open container (under the
  // last key for an object) or becomes the target.
  nlohmann::json* insert(nlohmann::json v);
  void open(nlohmann::json::value_t kind) { open_.push_back(insert(nlohmann::json(kind))); }
  void close() { open_.pop_back(); }
  void string_value(std::string_view s);

  std::string scratch_;
  std::string& out_;
  bool need_comma_ = false;
  nlohmann::json* target_ = nullptr;
  std::vector<nlohmann::json*> open_;
  std::string key_;
};

namespace internal {
// A writer over `out` or over a new JSON value, handed to `write` with `value`.
using WriteErased = void (*)(Writer& w, const void* value);
void write_json_text(std::string& out, WriteErased write, const void* value);
nlohmann::json write_json_value(WriteErased write, const void* value);
}  // namespace internal

// Number texts shared by the writer and the reader's error messages.
// JSON form of a float: the shortest round-trip digits, plain between 1e-5 and 1e16 (1e13 for
// 32-bit values), otherwise with an exponent ("1e20", "1.5e-7"); "null" when not finite.
void append_f32(std::string& out, float v);
void append_f64(std::string& out, double v);
// The plain decimal form used when an error names a found float: never an exponent, always a
// fraction part ("1.0", "0.0000001", "1e21" as "1000000000000000000000.0").
std::string plain_float_text(double v);

}  // namespace tw::wire
