/*
 * Writes values as compact JSON text or, when `target_` is set, builds the same value as an
 * nlohmann::json tree. Callers nest begin and end calls and give a key directly before its value
 * inside an object. Text mode tracks separators in `need_comma_`; tree mode keeps the containers
 * being filled in `open_` and the pending name in `key_`. Floats are first reduced to their
 * shortest digits and then laid out by one of two formatters, and strings pass through the
 * escaper, which also repairs ill-formed UTF-8.
 */
#include "utils/wire/writer.h"

#include "utils/wire/indent.h"

#include "utils/utf8.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace tw::wire {
namespace {

// Shortest round-trip digits of a finite value, and the position of the decimal point relative
// to them: value = 0.DIGITS x 10^point.
struct Digits {
  bool negative = false;
  // Not terminated; only the first `length` characters count. A double needs at most 17 digits.
  char digits[32];
  int length = 0;
  int point = 0;
};

// Takes apart the scientific form: 150 prints as `1.5e+02`, giving digits `15`, exponent 2 and
// point 3, that is 0.15 x 10^3. Zero gives the digit `0` with point 1.
template <class F>
Digits shortest_digits(F v) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  (void)ec;
  Digits d;
  const char* p = buf;
  if (*p == '-') {
    d.negative = true;
    ++p;
  }
  for (; p < end && *p != 'e'; ++p) {
    if (*p != '.') d.digits[d.length++] = *p;
  }
  int exponent = 0;
  // from_chars accepts a minus but not a plus, so `+` is stepped over together with the `e`.
  if (p < end) std::from_chars(p + (p[1] == '+' ? 2 : 1), end, exponent);
  d.point = exponent + 1;
  return d;
}

// Without plus sign or padding: `1e16`, not `1e+16`.
void append_exponent(std::string& out, int e) {
  out += std::to_string(e);
}

// Plain between the bounds, with an exponent outside them, as JSON writers of the shortest form
// commonly do; `max_point` is 16 for 64-bit values and 13 for 32-bit ones.
void append_json_number(std::string& out, const Digits& d, int max_point) {
  if (d.negative) out += '-';
  const int n = d.length;
  const int kk = d.point;
  // The zeros missing between the last digit and the decimal point; negative when the point falls
  // within or before the digits.
  const int k = kk - n;
  // With 16 as the bound, 150 (digits `15`, point 3) becomes `150.0` and 12.5 (point 2) is split
  // after two digits. 0.00001 has point -4 and stays plain, while 0.000001 has point -5 and
  // becomes `1e-6`. At the top, 1e15 has point 16 and is written out, and 1e16 becomes `1e16`.
  if (k >= 0 && kk <= max_point) {
    out.append(d.digits, n);
    out.append(k, '0');
    out += ".0";
  } else if (kk > 0 && kk <= max_point) {
    out.append(d.digits, kk);
    out += '.';
    out.append(d.digits + kk, n - kk);
  } else if (kk > -5 && kk <= 0) {
    out += "0.";
    out.append(-kk, '0');
    out.append(d.digits, n);
  } else if (n == 1) {
    out += d.digits[0];
    out += 'e';
    append_exponent(out, kk - 1);
  } else {
    out += d.digits[0];
    out += '.';
    out.append(d.digits + 1, n - 1);
    out += 'e';
    append_exponent(out, kk - 1);
  }
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

}  // namespace

void append_f32(std::string& out, float v) {
  // JSON has no spelling for infinities or NaN.
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  // The digits are taken from the float itself; widened to double first, 0.1f would print as
  // 0.10000000149011612.
  append_json_number(out, shortest_digits(v), 13);
}

void append_f64(std::string& out, double v) {
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  append_json_number(out, shortest_digits(v), 16);
}

// Unlike the JSON form this never uses an exponent, so 1e20 comes out as 1, twenty zeros and `.0`,
// and non-finite values get words instead of null.
std::string plain_float_text(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  Digits d = shortest_digits(v);
  std::string out;
  if (d.negative) out += '-';
  if (d.point <= 0) {
    out += "0.";
    out.append(-d.point, '0');
    out.append(d.digits, d.length);
  } else if (d.point >= d.length) {
    out.append(d.digits, d.length);
    out.append(d.point - d.length, '0');
    out += ".0";
  } else {
    out.append(d.digits, d.point);
    out += '.';
    out.append(d.digits + d.point, d.length - d.point);
  }
  return out;
}

// The flag is cleared after the brace because a first member takes no comma, and end_object sets
// it again for whatever follows the object.
void Writer::begin_object() {
  if (target_) return open(nlohmann::json::value_t::object);
  comma();
  out_ += '{';
  need_comma_ = false;
}
void Writer::end_object() {
  if (target_) return close();
  out_ += '}';
  need_comma_ = true;
}
void Writer::begin_array() {
  if (target_) return open(nlohmann::json::value_t::array);
  comma();
  out_ += '[';
  need_comma_ = false;
}
void Writer::end_array() {
  if (target_) return close();
  out_ += ']';
  need_comma_ = true;
}
void Writer::key(std::string_view name) {
  if (target_) {
    // Nothing is added to the tree yet; insert() uses the name once the value arrives.
    key_.assign(name);
    return;
  }
  comma();
  append_string(out_, name);
  out_ += ':';
  need_comma_ = false;
}
void Writer::null() {
  if (target_) return (void)insert(nullptr);
  put("null");
}
void Writer::boolean(bool b) {
  if (target_) return (void)insert(b);
  put(b ? "true" : "false");
}
void Writer::string(std::string_view s) {
  if (target_) return string_value(s);
  comma();
  append_string(out_, s);
  need_comma_ = true;
}
// Text mode copies the argument unchecked, so it must be one complete JSON value. Tree mode parses
// it with exceptions off, and text that does not parse becomes a discarded value.
void Writer::raw(std::string_view json) {
  if (target_) return (void)insert(nlohmann::json::parse(json, nullptr, false));
  put(json);
}

// Places a value at the root, at the end of the innermost open array, or under `key_` in the
// innermost open object, and returns its new address. An address inside an array holds only until
// the next element is pushed there.
nlohmann::json* Writer::insert(nlohmann::json v) {
  if (open_.empty()) {
    *target_ = std::move(v);
    return target_;
  }
  nlohmann::json& container = *open_.back();
  if (container.is_array()) {
    container.push_back(std::move(v));
    return &container.back();
  }
  // A repeated name keeps the later value, as reading the written text would.
  auto [at, inserted] =
      container.get_ref<nlohmann::json::object_t&>().insert_or_assign(key_, std::move(v));
  return &at->second;
}

// nlohmann::json stores any bytes but by default throws on ill-formed UTF-8 when dumped, so bad
// input is repaired before it is stored.
void Writer::string_value(std::string_view s) {
  if (tw::is_valid_utf8(s)) {
    insert(std::string(s));
  } else {
    insert(tw::utf8_lossy(s));
  }
}

void Writer::u64(std::uint64_t v) {
  if (target_) return (void)insert(v);
  comma();
  // Enough for the 20 digits of the largest value, so the conversion cannot fail.
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  (void)ec;
  out_.append(buf, end);
  need_comma_ = true;
}

void Writer::i64(std::int64_t v) {
  if (target_) return (void)insert(v);
  comma();
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  (void)ec;
  out_.append(buf, end);
  need_comma_ = true;
}

void Writer::f32(float v) {
  // The tree has only doubles, so 0.1f is kept as its widened value here, while text mode writes
  // `0.1`.
  if (target_) return f64(static_cast<double>(v));
  comma();
  append_f32(out_, v);
  need_comma_ = true;
}

void Writer::f64(double v) {
  if (target_) {
    if (std::isfinite(v)) {
      insert(v);
    } else {
      insert(nullptr);
    }
    return;
  }
  comma();
  append_f64(out_, v);
  need_comma_ = true;
}

void Writer::append_string(std::string& out, std::string_view s) {
  out += '"';
  append_json_escaped(out, s);
  out += '"';
}

// Each round copies a run of plain ASCII, then handles the one character or sequence that ended
// it. Byte 0x7F counts as plain, and so does the slash.
void append_json_escaped(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    // Copy the longest run that needs no attention in one go.
    std::size_t run = i;
    while (run < n && p[run] >= 0x20 && p[run] < 0x80 && p[run] != '"' && p[run] != '\\')
      ++run;
    out.append(s.data() + i, run - i);
    i = run;
    if (i >= n) break;
    unsigned char c = p[i];
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        default:
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
      }
      ++i;
      continue;
    }
    std::size_t bad = 0;
    const std::size_t len = utf8_sequence_length(s, i, bad);
    // A length of 0 marks an ill-formed stretch of `bad` bytes, replaced as one unit. The loop
    // advances only if `bad` is at least 1.
    if (len == 0) {
      out += kReplacement;
      i += bad;
    } else {
      out.append(s.data() + i, len);
      i += len;
    }
  }
}

namespace {
// One body serves both JSON types; members come out in the container's own order, sorted for json
// and as inserted for ordered_json. It recurses once per nesting level, so deep values cost stack.
template <class J>
void write_value(Writer& w, const J& v) {
  using T = typename J::value_t;
  switch (v.type()) {
    case T::null:
    case T::discarded:
      w.null();
      return;
    case T::boolean:
      w.boolean(v.template get<bool>());
      return;
    case T::number_unsigned:
      w.u64(v.template get<std::uint64_t>());
      return;
    case T::number_integer:
      w.i64(v.template get<std::int64_t>());
      return;
    case T::number_float:
      w.f64(v.template get<double>());
      return;
    case T::string:
      w.string(v.template get_ref<const std::string&>());
      return;
    case T::array:
      w.begin_array();
      for (const auto& e : v)
        write_value(w, e);
      w.end_array();
      return;
    case T::object:
      w.begin_object();
      for (auto it = v.begin(); it != v.end(); ++it) {
        w.key(it.key());
        write_value(w, it.value());
      }
      w.end_object();
      return;
    // JSON has no binary type, so the bytes are written as an array of numbers.
    case T::binary:
      w.begin_array();
      for (auto b : v.get_binary())
        w.u64(b);
      w.end_array();
      return;
  }
}
}  // namespace

void Writer::value(const nlohmann::json& v) {
  write_value(*this, v);
}
void Writer::value(const nlohmann::ordered_json& v) {
  write_value(*this, v);
}

namespace internal {

// Appends to whatever `out` already holds. `value` must point to the type `write` was instantiated
// for, as the cast back is unchecked.
void write_json_text(std::string& out, WriteErased write, const void* value) {
  Writer w(out);
  write(w, value);
}

nlohmann::json write_json_value(WriteErased write, const void* value) {
  // Starts as null, which is also the result if `write` emits nothing. Being a json and not a
  // string, it selects tree mode.
  nlohmann::json out;
  Writer w(out);
  write(w, value);
  return out;
}

}  // namespace internal

}  // namespace tw::wire
