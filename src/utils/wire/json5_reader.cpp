/*
 * Turns JSON5 text into a flat document by recursive descent, after a first pass that checks the
 * text as UTF-8. Values sit in text order in one list, with a parallel list of number spellings
 * under the same indexes; strings and member names are decoded into one shared buffer and found by
 * offset and size. The parsing methods move one shared cursor and return false once an error is
 * recorded, which ends the parse and discards what was built. A finished document can then be
 * walked by path to the spelling of a single number.
 */
#include "utils/wire/json5_reader.h"

#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "utils/utf8.h"

namespace tw::wire {
namespace {

using internal::DocValue;

// Decodes one UTF-8 sequence at `p`; returns its length, or 0 when it is not valid UTF-8
// (overlong forms, surrogates and values past U+10FFFF included).
std::size_t decode_utf8(std::string_view s, std::size_t p, char32_t& cp) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[p + i]); };
  const std::size_t left = s.size() - p;
  const unsigned char c = b(0);
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  std::size_t len;
  char32_t min;
  if ((c & 0xE0) == 0xC0) {
    len = 2, cp = c & 0x1F, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3, cp = c & 0x0F, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4, cp = c & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  // Has to come before the loop, which would read past the end on a sequence cut short by the end
  // of the text.
  if (left < len) return 0;
  for (std::size_t i = 1; i < len; ++i) {
    if ((b(i) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i) & 0x3F);
  }
  // `min` catches overlong forms: the bytes C0 80 decode to 0, below the 0x80 at which two-byte
  // sequences begin.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

bool is_line_terminator(char32_t cp) {
  return cp == '\n' || cp == '\r' || cp == 0x2028 || cp == 0x2029;
}

// JSON5 white space: the ECMAScript WhiteSpace and LineTerminator sets (Zs spelled out).
bool is_white_space(char32_t cp) {
  switch (cp) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x00A0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
    case 0xFEFF:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

// Accepts ASCII only, which lets identifier() narrow an accepted code point to one char.
bool is_ident_start(char32_t cp) {
  return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || cp == '$' || cp == '_';
}
bool is_ident_part(char32_t cp) {
  return is_ident_start(cp) || (cp >= '0' && cp <= '9');
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
// Gives -1 for anything but a hexadecimal digit, so callers test for a negative result; 0 is a
// digit.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Good for one run() only, which moves the document or the error out of the members.
class Parser {
 public:
  explicit Parser(std::string_view text) : s_(text) {
    // Capacity guesses from the text length, to save reallocations; neither is a limit.
    out_.doc.values.reserve(text.size() / 6 + 4);
    out_.doc.chars.reserve(text.size() / 2 + 16);
  }

  // The chain stops at the first step that returns false, and that step has recorded the error.
  // The last condition holds only when text is left after the root value: `1 2` fails at the `2`,
  // column 3.
  tw::Result<Json5Document> run() {
    if (std::size_t bad = first_invalid_utf8(); bad != s_.size()) {
      fail_at(bad, "invalid UTF-8");
    } else if (skip_space() && value(0) && skip_space() && p_ != s_.size()) {
      fail_at(p_, unexpected_text());
    }
    if (!error_.empty()) return tw::fail(std::move(error_));
    return std::move(out_);
  }

 private:
  // Later decode calls rely on this pass and do not check for a length of 0, which would leave a
  // loop such as the one over a line comment standing still.
  std::size_t first_invalid_utf8() const {
    char32_t cp;
    for (std::size_t p = 0; p < s_.size();) {
      std::size_t n = decode_utf8(s_, p, cp);
      if (n == 0) return p;
      p += n;
    }
    return s_.size();
  }

  // --- errors -------------------------------------------------------------------------------

  bool fail_at(std::size_t at, std::string_view what) {
    // The first error stands; a later one cannot replace it.
    if (!error_.empty()) return false;
    // The position is counted from the start of the text only when an error needs it. Columns
    // count code points, not bytes: in `["é" x` the `x` is the seventh byte but is reported at
    // column 6.
    std::size_t line = 1, column = 1;
    char32_t cp;
    for (std::size_t p = 0; p < at && p < s_.size();) {
      std::size_t n = decode_utf8(s_, p, cp);
      if (n == 0) n = 1;
      if (is_line_terminator(cp)) {
        if (cp == '\r' && p + 1 < s_.size() && s_[p + 1] == '\n') ++n;
        ++line;
        column = 1;
      } else {
        ++column;
      }
      p += n;
    }
    error_ = fmt::format("{} at line {} column {}", what, line, column);
    return false;
  }

  std::string unexpected_text() const {
    if (p_ >= s_.size()) return "unexpected end of input";
    char32_t cp;
    std::size_t n = decode_utf8(s_, p_, cp);
    // The unary plus promotes the char32_t to a plain integer, which can be formatted as
    // hexadecimal.
    if (cp < 0x20 || cp == 0x7F) return fmt::format("unexpected character U+{:04X}", +cp);
    return fmt::format("unexpected character `{}`", s_.substr(p_, n));
  }
  bool unexpected() { return fail_at(p_, unexpected_text()); }

  // --- white space and comments -------------------------------------------------------------

  bool skip_space() {
    char32_t cp;
    while (p_ < s_.size()) {
      std::size_t n = decode_utf8(s_, p_, cp);
      if (is_white_space(cp)) {
        p_ += n;
      } else if (cp == '/' && p_ + 1 < s_.size() && s_[p_ + 1] == '/') {
        p_ += 2;
        // Stops in front of the line break, which the outer loop then takes as white space. The
        // end of the text ends the comment as well.
        while (p_ < s_.size()) {
          n = decode_utf8(s_, p_, cp);
          if (is_line_terminator(cp)) break;
          p_ += n;
        }
      } else if (cp == '/' && p_ + 1 < s_.size() && s_[p_ + 1] == '*') {
        const std::size_t start = p_;
        const std::size_t end = s_.find("*/", p_ + 2);
        if (end == std::string_view::npos) return fail_at(start, "unterminated comment");
        p_ = end + 2;
      } else {
        break;
      }
    }
    return true;
  }

  // --- values -------------------------------------------------------------------------------

  DocValue& add(Kind kind) {
    auto index = static_cast<std::uint32_t>(out_.doc.values.size());
    DocValue& d = out_.doc.values.emplace_back();
    // Values that are not numbers get an entry too, which keeps both lists on the same index;
    // number() fills in the one it has just added.
    out_.numbers.emplace_back();
    d.kind = kind;
    d.key_offset = key_offset_;
    d.key_size = key_size_;
    // The name is used up here; otherwise the 2 in `[{a:1},2]` would be stored under `a` as well.
    key_offset_ = key_size_ = 0;
    // The root has no parent to be listed under.
    if (depth_ > 0) scratch_.push_back(index);
    return d;
  }

  // Moves the cursor only on a match. The word must not run on into further name characters, so
  // `nullx` is refused as a whole instead of being read as `null` with something after it.
  bool literal(std::string_view word) {
    if (s_.substr(p_, word.size()) != word) return false;
    const std::size_t after = p_ + word.size();
    if (after < s_.size() && is_ident_part(static_cast<unsigned char>(s_[after]))) return false;
    p_ = after;
    return true;
  }

  // Expects the cursor past any white space, and takes the pending member name along to the value
  // it adds.
  bool value(int depth) {
    if (p_ >= s_.size()) return unexpected();
    const char c = s_[p_];
    switch (c) {
      case '{':
        return container(depth, Kind::object);
      case '[':
        return container(depth, Kind::array);
      case '"':
      case '\'': {
        // Taken before decoding, since the string is appended to the buffer that already holds
        // earlier strings and names.
        const std::size_t offset = out_.doc.chars.size();
        if (!string_literal(out_.doc.chars)) return false;
        DocValue& d = add(Kind::string);
        d.span.offset = static_cast<std::uint32_t>(offset);
        d.span.size = static_cast<std::uint32_t>(out_.doc.chars.size() - offset);
        return true;
      }
      default:
        break;
    }
    if (literal("null")) {
      add(Kind::null);
      return true;
    }
    if (literal("true")) {
      add(Kind::boolean).boolean = true;
      return true;
    }
    if (literal("false")) {
      add(Kind::boolean).boolean = false;
      return true;
    }
    // `I` and `N` can only begin Infinity and NaN here, so a misspelling such as `Nan` is reported
    // as an invalid number.
    if (c == '+' || c == '-' || c == '.' || is_digit(c) || c == 'I' || c == 'N') return number();
    return unexpected();
  }

  bool container(int depth, Kind kind) {
    // Bounds the recursion. The outermost container has depth 0, so kMaxDepth nested ones pass and
    // the next is refused; scalars are not counted. This message carries no line or column.
    if (depth >= kMaxDepth) {
      if (error_.empty()) error_ = kRecursionLimitExceeded;
      return false;
    }
    // Set aside and cleared before a child is read; otherwise the 1 in `{a:[1]}` would be stored
    // under the name `a`, which belongs to the array.
    const std::uint32_t key_offset = key_offset_, key_size = key_size_;
    key_offset_ = key_size_ = 0;
    // Scratch entries from here up are children of this container; those below belong to enclosing
    // containers that are still open.
    const std::uint32_t scratch_start = static_cast<std::uint32_t>(scratch_.size());
    const char close = kind == Kind::object ? '}' : ']';
    ++p_;
    ++depth_;
    // The container's own entry goes in after its children are known, so keep the children on
    // the scratch stack and reserve the slot now: values[] order stays the text order.
    const auto index = static_cast<std::uint32_t>(out_.doc.values.size());
    {
      // The reference must not outlive this block: adding children can reallocate the list. The
      // entry is looked up again by index once they are read.
      DocValue& d = out_.doc.values.emplace_back();
      out_.numbers.emplace_back();
      d.kind = kind;
      d.key_offset = key_offset;
      d.key_size = key_size;
    }
    bool ok = true;
    while (true) {
      if (!skip_space()) return false;
      // Looking for the bracket before each item admits both an empty container and a trailing
      // comma, as in `[1,]`. A comma with nothing before it, as in `[,]`, still fails, because it
      // cannot begin a value.
      if (p_ < s_.size() && s_[p_] == close) {
        ++p_;
        break;
      }
      if (kind == Kind::object) {
        if (!member_name()) return false;
        if (!skip_space()) return false;
        if (p_ >= s_.size() || s_[p_] != ':')
          return fail_at(p_, "expected `:` after the member name");
        ++p_;
        if (!skip_space()) return false;
      }
      if (!value(depth + 1)) return false;
      if (!skip_space()) return false;
      if (p_ < s_.size() && s_[p_] == ',') {
        ++p_;
        continue;
      }
      if (p_ < s_.size() && s_[p_] == close) {
        ++p_;
        break;
      }
      ok = fail_at(p_, p_ >= s_.size() ? std::string("unexpected end of input")
                                       : fmt::format("expected `,` or `{}`", close));
      break;
    }
    if (!ok) return false;
    // Error returns skip this and the scratch cleanup, which is harmless because any error ends
    // the whole parse.
    --depth_;
    DocValue& d = out_.doc.values[index];
    // Children become one contiguous run, written when their container closes, so inner runs come
    // first. For `[1,[2]]` the values are 0 outer, 1 the number 1, 2 inner, 3 the number 2. The
    // inner array writes {3} at offset 0, then the outer one writes {1, 2} at offset 1, giving
    // children {3, 1, 2}.
    d.span.offset = static_cast<std::uint32_t>(out_.doc.children.size());
    d.span.size = static_cast<std::uint32_t>(scratch_.size() - scratch_start);
    out_.doc.children.insert(out_.doc.children.end(), scratch_.begin() + scratch_start,
                             scratch_.end());
    scratch_.resize(scratch_start);
    // Listed with the parent only now, after its own children have left the stack, so that it
    // lands next to its siblings.
    if (depth_ > 0) scratch_.push_back(index);
    return true;
  }

  // Decodes the name into the shared buffer and leaves its place in `key_offset_` and `key_size_`
  // for the value that follows. A quoted name may be empty, an unquoted one may not.
  bool member_name() {
    const std::size_t offset = out_.doc.chars.size();
    if (p_ < s_.size() && (s_[p_] == '"' || s_[p_] == '\'')) {
      if (!string_literal(out_.doc.chars)) return false;
    } else if (!identifier(out_.doc.chars)) {
      return false;
    }
    key_offset_ = static_cast<std::uint32_t>(offset);
    key_size_ = static_cast<std::uint32_t>(out_.doc.chars.size() - offset);
    return true;
  }

  // An unquoted member name: an ECMAScript IdentifierName limited to ASCII letters, digits, `$`
  // and `_`, also when spelled with \u escapes.
  bool identifier(std::string& out) {
    const std::size_t start = p_;
    bool first = true;
    while (p_ < s_.size()) {
      const std::size_t at = p_;
      char32_t cp;
      if (s_[p_] == '\\') {
        if (p_ + 1 >= s_.size() || s_[p_ + 1] != 'u' || !hex4(p_ + 2, cp)) {
          return fail_at(at, "invalid escape in member name");
        }
        p_ += 6;
        if (!(first ? is_ident_start(cp) : is_ident_part(cp))) {
          return fail_at(at, "invalid character in member name");
        }
      } else {
        std::size_t n = decode_utf8(s_, p_, cp);
        if (!(first ? is_ident_start(cp) : is_ident_part(cp))) {
          if (first) break;
          // ASCII characters and white space that cannot continue a name just end it, and the
          // container then checks for the colon.
          if (cp >= 0x80 && !is_white_space(cp)) {
            return fail_at(at,
                           "unquoted member names take ASCII letters, digits, `$` and `_` only");
          }
          break;
        }
        p_ += n;
      }
      out += static_cast<char>(cp);
      first = false;
    }
    // Nothing was read, so the name is missing or starts with a character that is not allowed; one
    // outside ASCII gets the message that states the rule.
    if (p_ == start) {
      if (p_ < s_.size() && static_cast<unsigned char>(s_[p_]) >= 0x80) {
        char32_t cp;
        decode_utf8(s_, p_, cp);
        if (!is_white_space(cp)) {
          return fail_at(p_, "unquoted member names take ASCII letters, digits, `$` and `_` only");
        }
      }
      return unexpected();
    }
    return true;
  }

  // Reads exactly four digits without moving the cursor. On failure `cp` may hold a partial value,
  // so callers must not use it.
  bool hex4(std::size_t at, char32_t& cp) const {
    if (at + 4 > s_.size()) return false;
    cp = 0;
    for (std::size_t i = 0; i < 4; ++i) {
      int h = hex_value(s_[at + i]);
      if (h < 0) return false;
      cp = (cp << 4) | static_cast<char32_t>(h);
    }
    return true;
  }

  // Starts on the opening quote, and only the same quote closes the string: `'a"b'` needs no
  // escape. The decoded bytes are appended to `out`, after whatever it holds.
  bool string_literal(std::string& out) {
    const char quote = s_[p_];
    const std::size_t start = p_;
    ++p_;
    while (true) {
      // Reported at the opening quote, since the end of the text would say little about where the
      // string began.
      if (p_ >= s_.size()) return fail_at(start, "unterminated string");
      const char c = s_[p_];
      if (c == quote) {
        ++p_;
        return true;
      }
      if (c == '\\') {
        if (!escape(out)) return false;
        continue;
      }
      char32_t cp;
      std::size_t n = decode_utf8(s_, p_, cp);
      // U+2028 and U+2029 may stand in a string; the other line terminators may not.
      if (cp == '\n' || cp == '\r') return fail_at(p_, "line break in string");
      out.append(s_.substr(p_, n));
      p_ += n;
    }
  }

  // Starts on the backslash and ends past the whole escape. Most cases stop on the last character
  // of their escape and leave the final step to the shared increment at the end; the default case
  // advances by itself and returns.
  bool escape(std::string& out) {
    const std::size_t at = p_;
    ++p_;
    if (p_ >= s_.size()) return fail_at(at, "unterminated string");
    const char c = s_[p_];
    switch (c) {
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'v':
        out += '\v';
        break;
      case '0':
        // `\01` is refused instead of being read as a zero character followed by `1`.
        if (p_ + 1 < s_.size() && is_digit(s_[p_ + 1])) return fail_at(at, "invalid escape");
        out += '\0';
        break;
      case 'x': {
        int hi = p_ + 2 < s_.size() ? hex_value(s_[p_ + 1]) : -1;
        int lo = p_ + 2 < s_.size() ? hex_value(s_[p_ + 2]) : -1;
        if (hi < 0 || lo < 0) return fail_at(at, "invalid escape");
        // The two digits give a code point, not a raw byte: `\xE9` is 14 * 16 + 9 = 233, U+00E9,
        // which takes two bytes in the output.
        append_utf8(out, static_cast<char32_t>(hi * 16 + lo));
        p_ += 2;
        break;
      }
      case 'u': {
        char32_t cp;
        if (!hex4(p_ + 1, cp)) return fail_at(at, "invalid escape");
        p_ += 4;
        if (cp >= 0xDC00 && cp <= 0xDFFF) return fail_at(at, "lone surrogate in escape");
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          char32_t low;
          // The cursor is on the last digit of the first half here, so the second half must begin
          // at the very next character.
          if (p_ + 2 >= s_.size() || s_[p_ + 1] != '\\' || s_[p_ + 2] != 'u' ||
              !hex4(p_ + 3, low) || low < 0xDC00 || low > 0xDFFF) {
            return fail_at(at, "lone surrogate in escape");
          }
          p_ += 6;
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        append_utf8(out, cp);
        break;
      }
      case '\r':
        // A line continuation: the escaped line break is dropped (CR LF counts as one).
        if (p_ + 1 < s_.size() && s_[p_ + 1] == '\n') ++p_;
        break;
      case '\n':
        break;
      default: {
        // Only 1 to 9 get here, as 0 has its own case. Other characters stand for themselves, so
        // `\q` gives `q`; they are decoded because they may take several bytes.
        if (is_digit(c)) return fail_at(at, "invalid escape");
        char32_t cp;
        std::size_t n = decode_utf8(s_, p_, cp);
        // \u2028 and \u2029 written raw after a backslash continue the line as well.
        if (cp != 0x2028 && cp != 0x2029) out.append(s_.substr(p_, n));
        p_ += n;
        return true;
      }
    }
    ++p_;
    return true;
  }

  // --- numbers ------------------------------------------------------------------------------

  bool number() {
    // Includes the sign, so the spelling kept below is the number exactly as written.
    const std::size_t start = p_;
    char sign = 0;
    if (s_[p_] == '+' || s_[p_] == '-') sign = s_[p_++];
    NumberSyntax syntax = NumberSyntax::none;
    if (literal("Infinity")) {
      syntax = NumberSyntax::infinity;
      add(Kind::floating).f64 = sign == '-' ? -std::numeric_limits<double>::infinity()
                                            : std::numeric_limits<double>::infinity();
    } else if (literal("NaN")) {
      syntax = NumberSyntax::nan;
      add(Kind::floating).f64 = std::numeric_limits<double>::quiet_NaN();
    } else if (p_ + 1 < s_.size() && s_[p_] == '0' && (s_[p_ + 1] == 'x' || s_[p_ + 1] == 'X')) {
      syntax = NumberSyntax::hexadecimal;
      p_ += 2;
      std::uint64_t v = 0;
      const std::size_t digits = p_;
      for (int h; p_ < s_.size() && (h = hex_value(s_[p_])) >= 0; ++p_) {
        // A set bit among the top four would be lost in the shift. Sixteen F digits still fit,
        // since the first fifteen give exactly this bound; a seventeenth is refused.
        if (v > (std::numeric_limits<std::uint64_t>::max() >> 4)) {
          return fail_at(start, "hexadecimal number out of range");
        }
        v = (v << 4) | static_cast<std::uint64_t>(h);
      }
      if (p_ == digits) return fail_at(start, "invalid number");
      if (!integer(sign, v, start)) return false;
    } else if (!decimal(sign, start, syntax)) {
      return false;
    }
    // "1a", "0x1g", "2.5.1": a number runs into the next token.
    if (p_ < s_.size() && (is_ident_part(static_cast<unsigned char>(s_[p_])) || s_[p_] == '.')) {
      return fail_at(start, "invalid number");
    }
    // Each branch above has added exactly one value, so the last entry belongs to this number.
    NumberText& t = out_.numbers.back();
    t.syntax = syntax;
    t.sign = sign;
    t.offset = static_cast<std::uint32_t>(out_.number_chars.size());
    t.size = static_cast<std::uint32_t>(p_ - start);
    out_.number_chars.append(s_.substr(start, p_ - start));
    return true;
  }

  // A whole number of magnitude `v`: unsigned when not negative, signed when negative, and, as
  // for JSON text, a negative zero is a float.
  bool integer(char sign, std::uint64_t v, std::size_t start) {
    if (sign != '-') {
      add(Kind::unsigned_integer).u64 = v;
    } else if (v == 0) {
      add(Kind::floating).f64 = -0.0;
    } else if (v <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) {
      // Negating in unsigned arithmetic also covers a magnitude of 2^63, which has no positive
      // int64 form and becomes the smallest int64.
      add(Kind::signed_integer).i64 = static_cast<std::int64_t>(0 - v);
    } else {
      return fail_at(start, "hexadecimal number out of range");
    }
    return true;
  }

  bool decimal(char sign, std::size_t start, NumberSyntax& syntax) {
    const std::size_t body = p_;
    std::size_t int_digits = 0;
    while (p_ < s_.size() && is_digit(s_[p_])) {
      ++p_;
      ++int_digits;
    }
    // Refuses `01` and `00`, while `0` and `0.5` pass.
    if (int_digits > 1 && s_[body] == '0') return fail_at(start, "invalid number");
    bool fraction = false;
    std::size_t frac_digits = 0;
    if (p_ < s_.size() && s_[p_] == '.') {
      fraction = true;
      ++p_;
      while (p_ < s_.size() && is_digit(s_[p_])) {
        ++p_;
        ++frac_digits;
      }
    }
    // Digits may be missing on one side of the point, as in `.5` and `5.`, but not on both.
    if (int_digits == 0 && frac_digits == 0) return fail_at(start, "invalid number");
    if (p_ < s_.size() && (s_[p_] == 'e' || s_[p_] == 'E')) {
      fraction = true;
      ++p_;
      if (p_ < s_.size() && (s_[p_] == '+' || s_[p_] == '-')) ++p_;
      std::size_t exp_digits = 0;
      while (p_ < s_.size() && is_digit(s_[p_])) {
        ++p_;
        ++exp_digits;
      }
      if (exp_digits == 0) return fail_at(start, "invalid number");
    }
    // Leaves the sign out, because std::from_chars accepts no leading plus; it is applied to the
    // result instead.
    const std::string_view digits = s_.substr(body, p_ - body);
    if (!fraction) {
      syntax = NumberSyntax::decimal;
      std::uint64_t v = 0;
      auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
      // The negative range reaches one further than the positive int64 range: -9223372036854775808
      // stays an integer, and one less becomes a float.
      const bool fits =
          ec == std::errc() &&
          (sign != '-' ||
           v <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1);
      if (fits) return integer(sign, v, start);
      // Too wide for 64 bits: a float, as the JSON text reader has it.
    } else {
      syntax = NumberSyntax::fractional;
    }
    double f = 0;
    auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), f);
    if (ec == std::errc::result_out_of_range) {
      // As the JSON text reader has it: too small reads as zero, too large is refused (only the
      // words Infinity and -Infinity stand for infinities).
      const std::size_t e = digits.find_first_of("eE");
      // The exponent's sign tells the two apart: `1e-400` reads as 0, `1e400` is an error.
      const bool tiny = e != std::string_view::npos && digits.substr(e + 1).starts_with('-');
      if (!tiny) return fail_at(start, "number out of range");
      f = 0.0;
    } else if (ec != std::errc()) {
      return fail_at(start, "invalid number");
    }
    // Applied last, so `-1e-400` keeps its sign and becomes -0.0.
    add(Kind::floating).f64 = sign == '-' ? -f : f;
    return true;
  }

  std::string_view s_;
  // Byte offset of the next unread character.
  std::size_t p_ = 0;
  // Number of containers open at the moment; 0 while the value being added is the root.
  int depth_ = 0;
  Json5Document out_;
  // Indexes of finished children whose containers are still open, those of the innermost container
  // on top.
  std::vector<std::uint32_t> scratch_;
  // Place of a member name that has been read but not yet attached to its value; both are zero
  // when none is waiting.
  std::uint32_t key_offset_ = 0;
  std::uint32_t key_size_ = 0;
  // Empty as long as nothing has failed; run() decides by this between document and error.
  std::string error_;
};

}  // namespace

tw::Result<Json5Document> parse_json5(std::string_view text) {
  // Offsets and sizes are stored in 32 bits. Decoding does not lengthen the text, so a bound on
  // the input covers the buffers as well.
  if (text.size() >= 0xFFFFFFFFu) return tw::fail("json-text-too-large");
  return Parser(text).run();
}

// Follows names through objects and indexes through arrays from the root; an empty path means the
// root itself. Gives null when a step does not fit or the value reached is not a number. The
// result points into `doc` and is valid only as long as its number list stays unchanged.
const NumberText* number_text(const Json5Document& doc, std::initializer_list<PathStep> path) {
  if (doc.doc.values.empty()) return nullptr;
  std::uint32_t at = 0;
  for (const PathStep& step : path) {
    const DocValue& v = doc.doc.values[at];
    const std::uint32_t* kids = doc.doc.children.data() + v.span.offset;
    if (const auto* name = std::get_if<std::string_view>(&step)) {
      if (v.kind != Kind::object) return nullptr;
      bool found = false;
      for (std::uint32_t i = 0; i < v.span.size; ++i) {
        const DocValue& child = doc.doc.values[kids[i]];
        if (std::string_view(doc.doc.chars).substr(child.key_offset, child.key_size) == *name) {
          // The search goes on after a match, so the last of several equal names wins: in
          // `{a:1,a:0x2}` the path `a` leads to `0x2`.
          at = kids[i];
          found = true;
        }
      }
      if (!found) return nullptr;
    } else {
      const std::size_t index = std::get<std::size_t>(step);
      if (v.kind != Kind::array || index >= v.span.size) return nullptr;
      at = kids[index];
    }
  }
  const NumberText& n = doc.numbers[at];
  return n.syntax == NumberSyntax::none ? nullptr : &n;
}

}  // namespace tw::wire
