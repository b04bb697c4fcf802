#include "utils/wire/json_reader.h"

#include "utils/debug_text.h"
#include "utils/wire/wire.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <utility>
#include <vector>

namespace tw::wire {
namespace {

using internal::DocValue;

// "[json.exception.parse_error.101] parse error at line 1, column 3: …; last read: '…'" from
// "parse" on, with the token it quotes cut as every quoted outside value is: an unclosed string
// is the whole rest of the text.
std::string parser_error_text(std::string_view what) {
  if (const auto pos = what.find("] "); pos != std::string_view::npos) what.remove_prefix(pos + 2);
  constexpr std::string_view kLastRead = "; last read: '";
  const auto open = what.find(kLastRead);
  if (open == std::string_view::npos) return std::string(what);
  const std::size_t start = open + kLastRead.size();
  // The token may hold quotes itself; what can follow it is "; expected {token kind}".
  auto close = what.rfind("'; expected ");
  if (close == std::string_view::npos || close < start) close = what.rfind('\'');
  if (close == std::string_view::npos || close < start) return std::string(what);
  const std::string_view token = what.substr(start, close - start);
  std::string text(what.substr(0, start));
  text += excerpt_head(token);
  text += '\'';
  text += excerpt_tail(token);
  text += what.substr(close + 1);
  return text;
}

// Builds the Document from nlohmann's SAX events. Children of a container are collected on a
// scratch stack while the container is open and moved into one contiguous run at its end, so
// that a reader can index them directly.
class Builder {
 public:
  using json = nlohmann::json;

  explicit Builder(Document& doc, std::size_t text_size) : doc_(doc) {
    doc_.values.reserve(text_size / 6 + 4);
    doc_.chars.reserve(text_size / 2 + 16);
  }

  bool null() {
    add(Kind::null);
    return true;
  }
  bool boolean(bool v) {
    add(Kind::boolean).boolean = v;
    return true;
  }
  bool number_integer(json::number_integer_t v) {
    // The lexer hands "-0" here as 0; a negative zero is a float, as the JSON readers that
    // stored files were written for have it.
    if (v == 0) {
      add(Kind::floating).f64 = -0.0;
    } else {
      add(Kind::signed_integer).i64 = v;
    }
    return true;
  }
  bool number_unsigned(json::number_unsigned_t v) {
    add(Kind::unsigned_integer).u64 = v;
    return true;
  }
  bool number_float(json::number_float_t v, const json::string_t&) {
    add(Kind::floating).f64 = v;
    return true;
  }
  bool string(json::string_t& v) {
    DocValue& d = add(Kind::string);
    d.span.offset = static_cast<std::uint32_t>(doc_.chars.size());
    d.span.size = static_cast<std::uint32_t>(v.size());
    doc_.chars += v;
    return true;
  }
  bool binary(json::binary_t&) { return false; }
  bool start_object(std::size_t) { return open(Kind::object); }
  bool start_array(std::size_t) { return open(Kind::array); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(json::string_t& k) {
    key_offset_ = static_cast<std::uint32_t>(doc_.chars.size());
    key_size_ = static_cast<std::uint32_t>(k.size());
    doc_.chars += k;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    if (!too_deep_) error_ = parser_error_text(ex.what());
    return false;
  }

  bool too_deep() const { return too_deep_; }
  const std::string& error() const { return error_; }

 private:
  struct Frame {
    std::uint32_t index;
    std::uint32_t scratch_start;
  };

  DocValue& add(Kind kind) {
    auto index = static_cast<std::uint32_t>(doc_.values.size());
    DocValue& d = doc_.values.emplace_back();
    d.kind = kind;
    d.key_offset = key_offset_;
    d.key_size = key_size_;
    key_offset_ = key_size_ = 0;
    if (!frames_.empty()) scratch_.push_back(index);
    return d;
  }

  bool open(Kind kind) {
    if (static_cast<int>(frames_.size()) >= kMaxDepth) {
      too_deep_ = true;
      error_ = kRecursionLimitExceeded;
      return false;
    }
    auto index = static_cast<std::uint32_t>(doc_.values.size());
    add(kind);
    frames_.push_back({index, static_cast<std::uint32_t>(scratch_.size())});
    return true;
  }

  bool close() {
    Frame f = frames_.back();
    frames_.pop_back();
    DocValue& d = doc_.values[f.index];
    d.span.offset = static_cast<std::uint32_t>(doc_.children.size());
    d.span.size = static_cast<std::uint32_t>(scratch_.size() - f.scratch_start);
    doc_.children.insert(doc_.children.end(), scratch_.begin() + f.scratch_start, scratch_.end());
    scratch_.resize(f.scratch_start);
    return true;
  }

  Document& doc_;
  std::vector<Frame> frames_;
  std::vector<std::uint32_t> scratch_;
  std::uint32_t key_offset_ = 0;
  std::uint32_t key_size_ = 0;
  bool too_deep_ = false;
  std::string error_;
};

}  // namespace

tw::Result<Document> parse_document(std::string_view text) {
  Document doc;
  if (text.size() >= 0xFFFFFFFFu) return tw::fail("json-text-too-large");
  Builder builder(doc, text.size());
  bool ok = false;
  try {
    ok = nlohmann::json::sax_parse(text.begin(), text.end(), &builder,
                                   nlohmann::json::input_format_t::json, true);
  } catch (const std::exception& e) {
    return tw::fail(e.what());
  }
  if (!ok || doc.values.empty()) {
    return tw::fail(builder.error().empty() ? std::string("invalid JSON text") : builder.error());
  }
  return doc;
}

namespace {

bool blank(char ch) {
  return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r';
}

// The end of the string that opens at `at` (one past its closing quote).
std::size_t string_end(std::string_view text, std::size_t at) {
  std::size_t i = at + 1;
  while (i < text.size() && text[i] != '"')
    i += text[i] == '\\' ? 2 : 1;
  return i + 1;
}

// The start of the `index`-th value of valid JSON text, counted as the parser adds them: each
// value where it begins, a container before its children, member names not at all.
std::size_t value_offset(std::string_view text, std::size_t index) {
  std::size_t count = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const char ch = text[i];
    if (blank(ch) || ch == ',' || ch == ':' || ch == ']' || ch == '}') {
      ++i;
      continue;
    }
    if (ch == '"') {
      const std::size_t end = string_end(text, i);
      std::size_t next = end;
      while (next < text.size() && blank(text[next]))
        ++next;
      const bool name = next < text.size() && text[next] == ':';
      if (!name && count++ == index) return i;
      i = end;
      continue;
    }
    if (count++ == index) return i;
    if (ch == '{' || ch == '[') {
      ++i;
      continue;
    }
    while (i < text.size() && !blank(text[i]) && text[i] != ',' && text[i] != ']' && text[i] != '}')
      ++i;
  }
  return 0;
}

// The bracket that opens level kMaxDepth + 1, or the end of the text.
std::size_t too_deep_offset(std::string_view text) {
  int depth = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char ch = text[i];
    if (ch == '"') {
      i = string_end(text, i) - 1;
    } else if (ch == '{' || ch == '[') {
      if (++depth > kMaxDepth) return i;
    } else if (ch == '}' || ch == ']') {
      --depth;
    }
  }
  return text.size();
}

std::string position_text(std::string_view text, std::size_t offset) {
  std::size_t line = 1;
  std::size_t column = 1;
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte == '\n') {
      ++line;
      column = 1;
    } else if ((byte & 0xC0) != 0x80) {
      ++column;
    }
  }
  return fmt::format("at line {} column {}", line, column);
}

}  // namespace

tw::Error located_data_error(std::string_view text, const MemberTrail& trail, std::string reason) {
  std::string path;
  for (auto step = trail.steps.rbegin(); step != trail.steps.rend(); ++step) {
    if (step->element) {
      path += fmt::format("[{}]", step->index);
    } else {
      if (!path.empty()) path += '.';
      path += step->key;
    }
  }
  const std::size_t offset = value_offset(text, trail.node.value_or(0));
  std::string message = path.empty() ? std::move(reason) : path + ": " + reason;
  return tw::Error(message + " " + position_text(text, offset), kJsonDataError);
}

tw::Error located_syntax_error(std::string_view text, const tw::Error& parse_failure) {
  std::string message = parse_failure.message();
  if (message == kRecursionLimitExceeded)
    message += " " + position_text(text, too_deep_offset(text));
  return tw::Error(std::move(message), kJsonSyntaxError);
}

tw::Result<> check_nesting(const nlohmann::json& value) {
  if (!value.is_structured()) return {};
  // Containers still to look into, with their level (the outermost is 1).
  std::vector<std::pair<const nlohmann::json*, int>> pending{{&value, 1}};
  while (!pending.empty()) {
    const auto [container, level] = pending.back();
    pending.pop_back();
    if (level > kMaxDepth) return tw::fail(kRecursionLimitExceeded);
    for (const auto& child : *container) {
      if (child.is_structured()) pending.emplace_back(&child, level + 1);
    }
  }
  return {};
}

namespace internal {

tw::Result<> read_node_into(Node n, ReadErased read, void* out) {
  Context c{n.source(), false, {}};
  if (!read(n, c, out)) return tw::fail(std::move(c.error));
  return {};
}

tw::Result<> read_json_into(std::string_view text, ReadErased read, void* out) {
  auto doc = parse_document(text);
  if (!doc) return std::unexpected(std::move(doc).error());
  return read_node_into(Node::of(*doc), read, out);
}

tw::Result<> read_json_located_into(std::string_view text, ReadErased read, void* out) {
  auto doc = parse_document(text);
  if (!doc) return tw::fail(located_syntax_error(text, doc.error()));
  MemberTrail trail;
  Context c{Source::json_text, false, {}, 0, &trail};
  if (!read(Node::of(*doc), c, out))
    return tw::fail(located_data_error(text, trail, std::move(c.error)));
  return {};
}

tw::Result<> read_member_into(const nlohmann::json& object, std::string_view key, ReadErased read,
                              void* out) {
  if (!object.is_object()) return tw::fail(kValueIsMissing);
  auto it = object.find(key);
  if (it == object.end()) return tw::fail(kValueIsMissing);
  return read_node_into(Node::of(*it), read, out);
}

}  // namespace internal

}  // namespace tw::wire
