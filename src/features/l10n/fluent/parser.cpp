/*
 * Reads a Fluent document in one pass over its characters and builds entries, patterns and
 * expressions directly, with no separate step for tokens. `parse_resource` hands a storage to
 * `Parser`, whose `run` takes one top-level item at a time; a broken one throws, is listed with
 * its line and is skipped, so the entries after it are still read. `pattern`, `placeable` and
 * `inline_expression` call each other and share the cursor, the nesting depth and the stack of raw
 * elements. Names and text are mostly views into the storage, which travels in the result because
 * the entries depend on it.
 */
#include <algorithm>
#include <charconv>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <limits>
#include <utility>

#include "features/l10n/fluent/resource.h"

#include "utils/utf8.h"

namespace tw::features::l10n::fluent {

namespace {

// Thrown by `fail` and caught in `run`. The position is where the cursor stood, from which
// `skip_junk` works out where to resume.
struct ParseFailure {
  std::size_t pos;
  std::string what;
};

bool is_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_identifier_char(char c) {
  return is_alpha(c) || is_digit(c) || c == '_' || c == '-';
}

// A pattern element before the indentation common to its lines is known. An indent is the
// blank between two lines of a pattern: its line breaks, then the spaces of the next line.
struct RawElement {
  // An element is one of three: a run of text, a placeable when `expr` is set, or an indent when
  // the flag is set, in which case `text` stays empty until the common indentation has been taken
  // off.
  std::string_view text;
  ExprPtr expr = nullptr;
  bool indent = false;
  std::size_t breaks = 0;
  std::size_t spaces = 0;
};

// Line breaks followed by spaces: every indent that fits is a view of it.
constexpr std::size_t kStaticBreaks = 32;
constexpr std::size_t kStaticSpaces = 224;
// The string lives as long as the program, so views of it need no place in a resource's storage.
const std::string& breaks_then_spaces() {
  static const std::string text =
      std::string(kStaticBreaks, '\n') + std::string(kStaticSpaces, ' ');
  return text;
}

std::string_view without_trailing_spaces(std::string_view text) {
  while (!text.empty() && text.back() == ' ')
    text.remove_suffix(1);
  return text;
}

// Reads the document the way the reference formatter's own reader does (the element boundaries
// and the whitespace rules are its), and skips what the strict grammar calls junk the way the
// reference's syntax reader does.
class Parser {
 public:
  // The reference and the source view are taken before the pointer is moved into the result.
  // Moving a unique_ptr leaves the object it owns where it is, so both stay good.
  explicit Parser(std::unique_ptr<ResourceStorage> storage)
      : storage_(*storage), src_(storage->source()) {
    out_.resource.storage = std::move(storage);
  }

  ParsedResource run() && {
    ParsedResource& out = out_;
    while (!eof()) {
      // A failure leaves by exception from any depth, without the decrements and resizes on the
      // normal path, so both are reset before each item.
      depth_ = 0;
      raw_.clear();
      const std::size_t start = pos_;
      const int line = line_of(start);
      try {
        top_level_line(out.resource);
      } catch (ParseFailure& failure) {
        out.errors.push_back("line " + std::to_string(line) + ": " + failure.what);
        skip_junk(start, failure.pos);
      }
    }
    // The result owns the storage and is moved out, so a parser can run once, which the `&&` on
    // the method makes visible at the call.
    return std::move(out_);
  }

 private:
  bool eof() const { return pos_ >= src_.size(); }
  // Past the end it gives a null character, which matches none of the characters the grammar looks
  // for, so looking ahead needs no check of its own.
  char at(std::size_t i) const { return i < src_.size() ? src_[i] : '\0'; }
  char cur() const { return at(pos_); }
  bool at_line_start() const { return pos_ == 0 || src_[pos_ - 1] == '\n'; }
  // A carriage return ends a line only together with a line feed; alone it counts as text.
  bool at_line_end() const {
    return eof() || cur() == '\n' || (cur() == '\r' && at(pos_ + 1) == '\n');
  }

  [[noreturn]] void fail(std::string what) const { throw ParseFailure{pos_, std::move(what)}; }

  // Lines are counted on from the last position asked for, which only moves forward while a
  // document is read, so that numbering every entry stays linear.
  int line_of(std::size_t pos) const {
    pos = std::min(pos, src_.size());
    // A position before the last one asked for restarts the count from the first line, so the
    // answer is right in any order and merely slower.
    if (pos < counted_pos_) {
      counted_pos_ = 0;
      counted_line_ = 1;
    }
    counted_line_ +=
        static_cast<int>(std::count(src_.begin() + counted_pos_, src_.begin() + pos, '\n'));
    counted_pos_ = pos;
    return counted_line_;
  }

  // The character at the cursor, whole: a document is valid UTF-8 by the time it is read.
  std::string shown() const {
    if (eof()) return "the end of the document";
    std::size_t invalid = 0;
    // At least one byte is shown, even if no valid sequence is recognised at the cursor.
    const std::size_t length = std::max<std::size_t>(utf8_sequence_length(src_, pos_, invalid), 1);
    if (length == 1 && cur() == '\r') return "a carriage return";
    return "\"" + std::string(src_.substr(pos_, length)) + "\"";
  }

  // Spaces alone: a tab is not blank in Fluent, and a line indented with one does not continue a
  // pattern.
  void skip_inline() {
    while (cur() == ' ')
      ++pos_;
  }
  void skip_blank() {
    while (!eof()) {
      if (cur() == ' ' || cur() == '\n') {
        ++pos_;
      } else if (cur() == '\r' && at(pos_ + 1) == '\n') {
        pos_ += 2;
      } else {
        break;
      }
    }
  }
  void skip_line() {
    while (!eof() && cur() != '\n')
      ++pos_;
    if (!eof()) ++pos_;
  }
  // After a broken entry that started at `start`: on to the first line that can start an entry
  // after the last line break before the point of failure `failed`, so that an entry whose
  // placeable swallowed the lines after it gives them back, and never the broken line again.
  void skip_junk(std::size_t start, std::size_t failed) {
    // Take "bad = { \nalso = fine\n" with `start` at 0: the placeable passes the line break at 8,
    // reads `also` as a reference and fails at the "=" at 14. The last break before that is the
    // one at 8, so reading resumes at 9 and `also` is kept. Either branch ends beyond `start`,
    // which is what makes the loop in `run` finish.
    const std::size_t newline = src_.rfind('\n', std::min(failed, src_.size()));
    pos_ = newline != std::string_view::npos && newline > start ? newline : start;
    while (!eof()) {
      if (cur() != '\n') {
        ++pos_;
        continue;
      }
      ++pos_;
      if (!eof() && (is_alpha(cur()) || cur() == '-' || cur() == '#')) break;
    }
  }

  // Reads a blank line, a comment or an entry, chosen by its first character. A failure must leave
  // `resource` as it was, so an entry is added only when it is complete.
  void top_level_line(Resource& resource) {
    const char c = cur();
    if (c == '\n') {
      ++pos_;
    } else if (c == '\r' && at(pos_ + 1) == '\n') {
      pos_ += 2;
    } else if (c == ' ') {
      skip_inline();
      // A line holding nothing but spaces is blank. Text after them would belong to a pattern, and
      // none is open here.
      if (!at_line_end()) fail("an indented line outside a pattern");
      skip_blank();
    } else if (c == '#') {
      comment();
    } else if (is_alpha(c) || (c == '-' && is_alpha(at(pos_ + 1)))) {
      Entry e = entry();
      // A pattern stops at characters such as "[" and leaves the cursor there. In the first column
      // that becomes a fault of the next line and the entry is kept; after an indentation it is a
      // fault of this entry, which is then dropped.
      if (!eof() && !at_line_start()) fail("unexpected " + shown() + " after an entry");
      resource.body.push_back(std::move(e));
    } else {
      fail("an entry must start with an identifier or \"#\", found " + shown());
    }
  }

  void comment() {
    std::size_t hashes = 0;
    while (cur() == '#') {
      ++hashes;
      ++pos_;
    }
    if (hashes > 3) fail("a comment of more than three \"#\"");
    // A "#" with nothing behind it is a comment too, hence the check for the end of the line. The
    // text of a comment is passed over and not stored.
    if (!at_line_end() && cur() != ' ') fail("a comment without a space after its \"#\"");
    while (!at_line_end())
      ++pos_;
    skip_line();
  }

  // A name, with the "-" of a term when the name starts at `start`, one before the cursor.
  std::string_view identifier(const char* what, std::size_t start = std::string_view::npos) {
    // Passing `start` lets a term keep its dash: with the cursor on the "b" of "-brand" and
    // `start` one before it, the view is "-brand".
    if (!is_alpha(cur())) fail(std::string("expected ") + what + ", found " + shown());
    if (start == std::string_view::npos) start = pos_;
    while (is_identifier_char(cur()))
      ++pos_;
    return src_.substr(start, pos_ - start);
  }

  Entry entry() {
    Entry e;
    e.line = line_of(pos_);
    const std::size_t start = pos_;
    const bool term = cur() == '-';
    if (term) ++pos_;
    e.id = identifier("an identifier", start);
    skip_inline();
    if (cur() != '=') fail("expected \"=\" after " + std::string(e.id) + ", found " + shown());
    ++pos_;
    skip_inline();
    // No value is not yet an error, as a message may consist of attributes alone. That is judged
    // after the attributes have been read; a term needs a value in any case.
    e.value = pattern();
    attributes(e);
    if (term && !e.value) fail("the term " + std::string(e.id) + " has no value");
    if (!e.value && e.attributes.empty())
      fail("the message " + std::string(e.id) + " has neither a value nor attributes");
    return e;
  }

  void attributes(Entry& e) {
    // `pattern` has already passed the blank after a value, so the cursor stands right on the "."
    // of an attribute if one follows.
    while (cur() == '.' && is_alpha(at(pos_ + 1))) {
      ++pos_;
      const std::string_view name = identifier("an attribute name");
      skip_inline();
      if (cur() != '=') fail("expected \"=\" after ." + std::string(name) + ", found " + shown());
      ++pos_;
      skip_inline();
      auto value = pattern();
      if (!value)
        fail("the attribute ." + std::string(name) + " of " + std::string(e.id) + " has no value");
      e.attributes.emplace_back(name, std::move(*value));
    }
  }

  // Takes text up to a brace or a line end and returns false, with `out` untouched, when there is
  // none at the cursor.
  bool text_run(std::string_view& out) {
    const std::size_t start = pos_;
    const char* p = src_.data() + pos_;
    const char* const end = src_.data() + src_.size();
#if defined(__SSE2__)
    // Most of a document is text: sixteen bytes at a time while none of them ends the run.
    while (end - p >= 16) {
      const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      const __m128i stops = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(block, _mm_set1_epi8('{')),
                                                      _mm_cmpeq_epi8(block, _mm_set1_epi8('}'))),
                                         _mm_or_si128(_mm_cmpeq_epi8(block, _mm_set1_epi8('\n')),
                                                      _mm_cmpeq_epi8(block, _mm_set1_epi8('\r'))));
      const int mask = _mm_movemask_epi8(stops);
      if (mask != 0) {
        // Bit i of the mask stands for byte i of the block, so the lowest set bit is the first
        // stop: with a brace at byte 5 the pointer moves on by 5.
        p += __builtin_ctz(static_cast<unsigned>(mask));
        break;
      }
      p += 16;
    }
#endif
    // Finishes the last bytes that do not fill a block, and decides about a carriage return, at
    // which the block search stops without looking at what follows.
    while (true) {
      while (p != end && *p != '{' && *p != '}' && *p != '\n' && *p != '\r')
        ++p;
      // A carriage return is text unless a line feed follows.
      if (p != end && *p == '\r' && (p + 1 == end || p[1] != '\n')) {
        ++p;
        continue;
      }
      break;
    }
    pos_ = static_cast<std::size_t>(p - src_.data());
    if (pos_ == start) return false;
    out = src_.substr(start, pos_ - start);
    return true;
  }

  // The blank between two lines of a pattern, when the next line continues it. The cursor stays
  // after the blank either way, where an attribute, a variant or the closing brace is read next.
  std::optional<RawElement> indent() {
    const std::size_t start = pos_;
    skip_blank();
    if (eof()) return std::nullopt;
    const char c = cur();
    // These characters begin an attribute or a variant or close a placeable, so a continuation
    // line cannot start with them. A "{" may start one even in the first column; other text needs
    // a space before it.
    if (c == '.' || c == '[' || c == '*' || c == '}') return std::nullopt;
    if (c != '{' && !(pos_ > 0 && src_[pos_ - 1] == ' ')) return std::nullopt;
    RawElement raw{.indent = true};
    for (std::size_t i = start; i < pos_; ++i) {
      if (src_[i] == ' ') {
        ++raw.spaces;
      } else if (src_[i] == '\n') {
        ++raw.breaks;
        // Only the spaces of the last line count, so blank lines add breaks but do not affect the
        // indentation: two breaks and then three spaces give 2 and 3. Carriage returns are not
        // counted, which turns CRLF into a plain line feed.
        raw.spaces = 0;
      }
    }
    return raw;
  }

  std::string_view indent_text(std::size_t breaks, std::size_t spaces) {
    if (breaks <= kStaticBreaks && spaces <= kStaticSpaces)
      return std::string_view(breaks_then_spaces()).substr(kStaticBreaks - breaks, breaks + spaces);
    return storage_.keep(std::string(breaks, '\n') + std::string(spaces, ' '));
  }

  // The elements of a pattern gather on `raw_` above `base` (nested patterns above them) until
  // the pattern's common indentation is known.
  std::optional<Pattern> pattern() {
    // The size on entry marks where this pattern's elements begin. Each way out that returns cuts
    // the stack back to it, leaving the elements of an enclosing pattern as they were.
    const std::size_t base = raw_.size();
    std::string_view first;
    const bool has_first = text_run(first);
    if (has_first) raw_.push_back(RawElement{.text = first});
    if (cur() == '{' || cur() == '}')
      return elements(base, std::numeric_limits<std::size_t>::max());
    auto ind = indent();
    if (ind) {
      const std::size_t common = ind->spaces;
      // The value starts on a later line, so the breaks before it are not part of the text. Its
      // spaces stay, because a following line with fewer would leave some of them standing.
      if (!has_first) ind->breaks = 0;
      raw_.push_back(*ind);
      return elements(base, common);
    }
    raw_.resize(base);
    if (!has_first) return std::nullopt;
    return Pattern{PatternElement{.text = without_trailing_spaces(first)}};
  }

  Pattern elements(std::size_t base, std::size_t common) {
    while (true) {
      std::string_view text;
      if (text_run(text)) {
        raw_.push_back(RawElement{.text = text});
        continue;
      }
      if (cur() == '{') {
        // A select inside the placeable pushes its own elements and may make `raw_` reallocate, so
        // no reference into it may be held across this call. The returned pointer leads into the
        // storage and is not affected.
        const ExprPtr expr = placeable();
        raw_.push_back(RawElement{.expr = expr});
        continue;
      }
      if (cur() == '}') fail("a \"}\" without its \"{\"");
      auto ind = indent();
      if (!ind) break;
      common = std::min(common, ind->spaces);
      raw_.push_back(*ind);
    }
    // Spaces at the end of a value are dropped only when text comes last; before a placeable or
    // within the pattern they are content.
    if (raw_.size() > base && !raw_.back().expr && !raw_.back().indent)
      raw_.back().text = without_trailing_spaces(raw_.back().text);
    Pattern baked;
    baked.reserve(raw_.size() - base);
    for (std::size_t i = base; i < raw_.size(); ++i) {
      const RawElement& r = raw_[i];
      if (r.expr) {
        baked.push_back(PatternElement{.expr = r.expr});
        continue;
      }
      // Each indent becomes its line breaks and the spaces beyond the common ones: 6 spaces where
      // 4 are common give a line feed and 2 spaces.
      const std::string_view text =
          r.indent ? indent_text(r.breaks, r.spaces - std::min(common, r.spaces)) : r.text;
      // The indent in front of a value that starts on its own line often comes to nothing and is
      // left out.
      if (!text.empty()) baked.push_back(PatternElement{.text = text});
    }
    raw_.resize(base);
    return baked;
  }

  ExprPtr placeable() {
    // Placeables and calls recurse into each other and share this count, which bounds the
    // recursion for any input.
    if (++depth_ > kMaxNesting) fail("placeables nested deeper than the supported limit");
    ++pos_;  // "{"
    skip_blank();
    bool nested = false;
    const ExprPtr expr = inline_expression(nested);
    skip_blank();
    if (cur() == '}') {
      ++pos_;
      // A term's attribute may choose a variant but not be shown. Whether it is a selector is
      // known only here, once "}" has come instead of "->".
      if (expr->kind == Expression::Kind::term && !expr->attr.empty())
        fail("the term attribute " + std::string(expr->name) + "." + std::string(expr->attr) +
             " used as a placeable");
      --depth_;
      return expr;
    }
    if (cur() == '-' && at(pos_ + 1) == '>') {
      check_selector(*expr, nested);
      pos_ += 2;
      Expression* select = &storage_.new_expression();
      select->kind = Expression::Kind::select;
      select->selector = expr;
      skip_inline();
      if (!at_line_end()) fail("the variants of a select expression must start on a new line");
      variants(*select);
      skip_blank();
      if (cur() != '}') fail("expected \"}\" after the variants, found " + shown());
      ++pos_;
      --depth_;
      return select;
    }
    fail("expected \"}\" to close the placeable, found " + shown());
  }

  // Leaves strings, numbers, variables, function calls and attributes of terms as selectors.
  // `nested` is passed separately because a placeable returns its inner expression, which no
  // longer shows the braces.
  void check_selector(const Expression& selector, bool nested) {
    using Kind = Expression::Kind;
    if (nested) fail("a placeable as a selector");
    if (selector.kind == Kind::message && selector.attr.empty())
      fail("the message reference " + std::string(selector.name) + " as a selector");
    if (selector.kind == Kind::message)
      fail("the message attribute " + std::string(selector.name) + "." +
           std::string(selector.attr) + " as a selector");
    if (selector.kind == Kind::term && selector.attr.empty())
      fail("the term reference " + std::string(selector.name) + " as a selector");
  }

  void variants(Expression& select) {
    bool has_default = false;
    skip_blank();
    // The pattern of a variant ends at a line that begins with "[", "*" or "}" and leaves the
    // cursor on it, so the loop finds the next variant without skipping anything.
    while (cur() == '[' || (cur() == '*' && at(pos_ + 1) == '[')) {
      if (cur() == '*') {
        if (has_default) fail("a second default variant");
        has_default = true;
        // The index is taken before the variant is added, so it is the one the variant will get:
        // with two read already, `star` is 2.
        select.star = select.variants.size();
        ++pos_;
      }
      ++pos_;  // "["
      skip_blank();
      ExprPtr key;
      if (is_digit(cur()) || (cur() == '-' && is_digit(at(pos_ + 1)))) {
        key = number_literal();
      } else {
        Expression* name = &storage_.new_expression();
        name->name = identifier("a variant key (an identifier or a number)");
        key = name;
      }
      skip_blank();
      if (cur() != ']') fail("expected \"]\" after the variant key, found " + shown());
      ++pos_;
      skip_inline();
      auto value = pattern();
      if (!value) fail("a variant without a value");
      select.variants.push_back(Variant{.key = key, .value = std::move(*value)});
    }
    if (select.variants.empty()) fail("a select expression without variants");
    if (!has_default) fail("a select expression without a default variant");
  }

  // A call after a reference: "(" after optional blanks, which are then passed.
  bool call_follows() {
    const std::size_t save = pos_;
    skip_blank();
    if (cur() == '(') return true;
    // Going back matters for what is read next: an attribute must follow its message directly, and
    // with the blank passed "msg .attr" would be read as "msg.attr".
    pos_ = save;
    return false;
  }

  // Capitals, digits, "_" and "-" after a first capital: NUMBER is accepted, Number is not.
  static bool is_callee(std::string_view name) {
    if (name.empty() || name[0] < 'A' || name[0] > 'Z') return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
      return (c >= 'A' && c <= 'Z') || is_digit(c) || c == '_' || c == '-';
    });
  }

  ExprPtr literal(const char* what) {
    if (is_digit(cur()) || (cur() == '-' && is_digit(at(pos_ + 1)))) return number_literal();
    if (cur() == '"') return string_literal();
    fail(std::string("expected a literal as ") + what + ", found " + shown());
  }

  // "(" at the cursor: positional arguments, then named ones whose values are literals.
  void call_arguments(Expression& call) {
    if (++depth_ > kMaxNesting) fail("calls nested deeper than the supported limit");
    ++pos_;  // "("
    skip_blank();
    while (cur() != ')') {
      bool nested = false;
      // The name of a named argument looks like a message reference until the ":" is seen, so it
      // is read as one and only its name is used.
      const ExprPtr arg = inline_expression(nested);
      skip_blank();
      if (cur() == ':') {
        if (nested || arg->kind != Expression::Kind::message || !arg->attr.empty())
          fail("the name of a named argument must be an identifier");
        ++pos_;
        skip_blank();
        const ExprPtr value = literal("the value of a named argument");
        for (const auto& [name, _] : call.named)
          if (name == arg->name)
            fail("the named argument " + std::string(arg->name) + " is given twice");
        call.named.emplace_back(arg->name, value);
      } else if (!call.named.empty()) {
        fail("a positional argument after a named one");
      } else {
        call.positional.push_back(arg);
      }
      skip_blank();
      // A comma may also be the last thing before ")", because the loop condition is tested again
      // after it.
      if (cur() != ',') break;
      ++pos_;
      skip_blank();
    }
    if (cur() != ')') fail("expected \")\" to close the arguments, found " + shown());
    ++pos_;
    --depth_;
  }

  // The first character decides which form is read. `nested` is set but not cleared, so the caller
  // passes it in as false.
  ExprPtr inline_expression(bool& nested) {
    const char c = cur();
    if (c == '{') {
      nested = true;
      return placeable();
    }
    if (c == '$') {
      ++pos_;
      Expression& expr = storage_.new_expression();
      expr.kind = Expression::Kind::variable;
      expr.name = identifier("a variable name after \"$\"");
      return &expr;
    }
    // Must come before the case of a term, since both can begin with "-": a digit after it makes
    // "-3" a number.
    if (is_digit(c) || (c == '-' && is_digit(at(pos_ + 1)))) return number_literal();
    if (c == '-') {
      const std::size_t start = pos_;
      ++pos_;
      Expression& expr = storage_.new_expression();
      expr.kind = Expression::Kind::term;
      expr.name = identifier("a term name after \"-\"", start);
      if (cur() == '.') {
        ++pos_;
        expr.attr = identifier("an attribute name after \".\"");
      }
      if (call_follows()) call_arguments(expr);
      return &expr;
    }
    if (is_alpha(c)) {
      Expression& expr = storage_.new_expression();
      expr.kind = Expression::Kind::message;
      expr.name = identifier("a message name");
      if (call_follows()) {
        if (!is_callee(expr.name))
          fail("the callee " + std::string(expr.name) +
               " must be an upper-case identifier or a term");
        // Only the "(" tells a function call from a message reference, so the kind is corrected
        // once it has been found.
        expr.kind = Expression::Kind::call;
        call_arguments(expr);
        return &expr;
      }
      if (cur() == '.') {
        ++pos_;
        expr.attr = identifier("an attribute name after \".\"");
      }
      return &expr;
    }
    if (c == '"') return string_literal();
    fail("expected an expression, found " + shown());
  }

  ExprPtr number_literal() {
    const std::size_t start = pos_;
    if (cur() == '-') ++pos_;
    while (is_digit(cur()))
      ++pos_;
    int precision = 0;
    if (cur() == '.') {
      ++pos_;
      if (!is_digit(cur())) fail("a number without digits after its \".\"");
      while (is_digit(cur())) {
        ++pos_;
        // The number of fraction digits is kept beside the value, which cannot hold it: "1.50"
        // gives 1.5 with a precision of 2.
        ++precision;
      }
    }
    Expression& expr = storage_.new_expression();
    expr.kind = Expression::Kind::number;
    expr.precision = precision;
    const std::string_view text = src_.substr(start, pos_ - start);
    std::from_chars(text.data(), text.data() + text.size(), expr.number);
    return &expr;
  }

  unsigned hex_digits(int count) {
    unsigned value = 0;
    for (int i = 0; i < count; ++i) {
      const char h = cur();
      unsigned d;
      if (is_digit(h)) {
        d = static_cast<unsigned>(h - '0');
      } else if (h >= 'a' && h <= 'f') {
        d = static_cast<unsigned>(h - 'a' + 10);
      } else if (h >= 'A' && h <= 'F') {
        d = static_cast<unsigned>(h - 'A' + 10);
      } else {
        fail("an escape with fewer than " + std::to_string(count) + " hexadecimal digits");
      }
      value = value * 16 + d;
      ++pos_;
    }
    return value;
  }

  ExprPtr string_literal() {
    ++pos_;  // '"'
    Expression& expr = storage_.new_expression();
    expr.kind = Expression::Kind::string;
    const std::size_t start = pos_;
    while (!at_line_end() && cur() != '"' && cur() != '\\')
      ++pos_;
    if (cur() == '"') {
      // Without escapes the literal is a view of the source and nothing is copied.
      expr.name = src_.substr(start, pos_ - start);
      ++pos_;
      return &expr;
    }
    // Escapes (or an error): the text is built.
    std::string text(src_.substr(start, pos_ - start));
    while (true) {
      // A string cannot run over a line end, so a forgotten quote fails on its own line.
      if (at_line_end()) fail("a string literal without its closing \"\"\"");
      const char c = cur();
      if (c == '"') {
        ++pos_;
        expr.name = storage_.keep(std::move(text));
        return &expr;
      }
      if (c != '\\') {
        text += c;
        ++pos_;
        continue;
      }
      const char e = at(pos_ + 1);
      if (e == '"' || e == '\\') {
        text += e;
        pos_ += 2;
      } else if (e == 'u' || e == 'U') {
        pos_ += 2;
        const unsigned cp = hex_digits(e == 'u' ? 4 : 6);
        if (cp > 0x10FFFF) fail("an escape beyond U+10FFFF");
        // A lone surrogate is no character: it reads as the replacement character.
        append_utf8(text, cp >= 0xD800 && cp <= 0xDFFF ? 0xFFFD : cp);
      } else {
        fail("an unknown escape sequence \\" + std::string(1, e));
      }
    }
  }

  ParsedResource out_;
  ResourceStorage& storage_;
  std::string_view src_;
  // One stack for all patterns, so its memory is used again from entry to entry.
  std::vector<RawElement> raw_;
  std::size_t pos_ = 0;
  int depth_ = 0;
  // The position up to which line breaks are counted and the line number there. They are a cache,
  // changed by `line_of` although it is const.
  mutable std::size_t counted_pos_ = 0;
  mutable int counted_line_ = 1;
};

}  // namespace

ResourceStorage::ResourceStorage(std::string_view source) : source_(source) {}

// The view points at the stored string, so that string must stay in place while the resource is in
// use; a short string holds its characters inside the object itself.
std::string_view ResourceStorage::keep(std::string text) {
  return texts_.emplace_back(std::move(text));
}

// Expressions are handed out from blocks of `kBlock`. A new block leaves the earlier ones where
// they are, so references given out before stay good, which the parser relies on when it links
// expressions by pointer. `used_` must equal `kBlock` before the first call, as there is no block
// to take from yet.
Expression& ResourceStorage::new_expression() {
  if (used_ == kBlock) {
    blocks_.push_back(std::make_unique<Expression[]>(kBlock));
    used_ = 0;
  }
  return blocks_.back()[used_++];
}

// Syntax errors do not leave as exceptions: they are listed in the result beside the entries that
// could be read.
ParsedResource parse_resource(std::string_view source) {
  return Parser(std::make_unique<ResourceStorage>(source)).run();
}

}  // namespace tw::features::l10n::fluent
