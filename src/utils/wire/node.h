// wire::Node: a read-only view of one value that a record reader walks, whatever the value came
// from: JSON text parsed by this kit (members kept in their order, repeated names kept so that the
// reader can refuse them), an nlohmann::json value handed over already parsed (IPC arguments), or
// a toml++ node of the built-in configuration. A Node is two pointers; copy it freely. It never
// owns what it points to.
//
//   nlohmann::json args = nlohmann::json::parse(R"({"a": 1})");
//   tw::wire::Node n = tw::wire::Node::of(args);
//   n.kind() == tw::wire::Kind::object && n.key(0) == "a";
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

namespace tw::wire {

enum class Kind : std::uint8_t {
  null,
  boolean,
  unsigned_integer,  // a JSON integer >= 0 that fits 64 bits
  signed_integer,    // a negative JSON integer, or any TOML integer
  floating,          // a number written with a fraction or an exponent (1.0, 1e0)
  string,
  array,
  object,
  other,  // a TOML date or time: readable by nothing but free values
};

// Where the value came from; decides the rules that differ between sources (extra array
// elements, the wording of found values that only TOML has).
enum class Source : std::uint8_t { json_text, json_value, toml };

class Document;

namespace internal {
// One value of a parsed Document. Strings and keys live in the document's character arena,
// children in its child-index array, both addressed by offset.
struct DocValue {
  Kind kind = Kind::null;
  bool boolean = false;
  std::uint32_t key_offset = 0;
  std::uint32_t key_size = 0;
  union {
    std::uint64_t u64;
    std::int64_t i64;
    double f64;
    struct {
      std::uint32_t offset;
      std::uint32_t size;
    } span;  // string: characters; array and object: child indices
  };
  DocValue() : u64(0) {}
};

// The TOML side lives in toml.cpp so that only that file includes toml++.
Kind toml_kind(const void* node);
bool toml_boolean(const void* node);
std::int64_t toml_integer(const void* node);
double toml_float(const void* node);
std::string_view toml_string(const void* node);
std::size_t toml_size(const void* node);
const void* toml_element(const void* node, std::size_t i);
// Calls `visit(context, key, value)` for each member in key order until it returns false.
bool toml_for_each_member(const void* node, bool (*visit)(void*, std::string_view, const void*),
                          void* context);
}  // namespace internal

// JSON text parsed into an order-keeping tree; see wire::parse_document in json_reader.h.
class Document {
 public:
  std::vector<internal::DocValue> values;  // values[0] is the root once parsing succeeded
  std::vector<std::uint32_t> children;
  std::string chars;
};

class Node {
 public:
  static Node of(const nlohmann::json& value) { return Node(Source::json_value, &value, nullptr); }
  static Node of(const Document& doc) { return Node(Source::json_text, doc.values.data(), &doc); }
  // `node` is a `const toml::node*`.
  static Node of_toml(const void* node) { return Node(Source::toml, node, nullptr); }

  Source source() const { return source_; }
  // JSON text only: the position of this value in its Document's `values`, which is also its
  // position in a Json5Document's `numbers`.
  std::size_t document_index() const {
    return static_cast<std::size_t>(&dv() - doc_->values.data());
  }
  Kind kind() const;
  bool boolean() const;
  std::uint64_t u64() const;  // kind unsigned_integer
  std::int64_t i64() const;   // kind signed_integer
  double f64() const;         // kind floating
  std::string_view string() const;
  // Arrays: the number of elements; objects: the number of members (repeats included for text).
  std::size_t size() const;
  Node element(std::size_t i) const;
  // Calls `f(std::string_view key, Node value)` for every member of an object, in the source's
  // order (text order for JSON text, key order for parsed values), until `f` returns false.
  // Returns false when `f` stopped the walk.
  template <class F>
  bool for_each_member(F&& f) const;

 private:
  Node(Source s, const void* p, const Document* d) : source_(s), p_(p), doc_(d) {}
  const internal::DocValue& dv() const { return *static_cast<const internal::DocValue*>(p_); }
  const nlohmann::json& jv() const { return *static_cast<const nlohmann::json*>(p_); }

  Source source_;
  const void* p_;
  const Document* doc_;
};

// --- inline bodies: the reader calls these for every value, keep them cheap -----------------

inline Kind Node::kind() const {
  switch (source_) {
    case Source::json_text:
      return dv().kind;
    case Source::json_value:
      switch (jv().type()) {
        case nlohmann::json::value_t::null:
        case nlohmann::json::value_t::discarded:
          return Kind::null;
        case nlohmann::json::value_t::boolean:
          return Kind::boolean;
        case nlohmann::json::value_t::number_unsigned:
          return Kind::unsigned_integer;
        case nlohmann::json::value_t::number_integer:
          // nlohmann stores some non-negative values as signed (built by hand, not parsed).
          return jv().get<std::int64_t>() >= 0 ? Kind::unsigned_integer : Kind::signed_integer;
        case nlohmann::json::value_t::number_float:
          return Kind::floating;
        case nlohmann::json::value_t::string:
          return Kind::string;
        case nlohmann::json::value_t::array:
          return Kind::array;
        case nlohmann::json::value_t::object:
          return Kind::object;
        case nlohmann::json::value_t::binary:
          return Kind::other;
      }
      return Kind::other;
    case Source::toml:
      return internal::toml_kind(p_);
  }
  return Kind::other;
}

inline bool Node::boolean() const {
  switch (source_) {
    case Source::json_text:
      return dv().boolean;
    case Source::json_value:
      return jv().get<bool>();
    case Source::toml:
      return internal::toml_boolean(p_);
  }
  return false;
}

inline std::uint64_t Node::u64() const {
  switch (source_) {
    case Source::json_text:
      return dv().u64;
    case Source::json_value:
      return jv().is_number_unsigned() ? jv().get<std::uint64_t>()
                                       : static_cast<std::uint64_t>(jv().get<std::int64_t>());
    case Source::toml:
      return static_cast<std::uint64_t>(internal::toml_integer(p_));
  }
  return 0;
}

inline std::int64_t Node::i64() const {
  switch (source_) {
    case Source::json_text:
      return dv().i64;
    case Source::json_value:
      return jv().get<std::int64_t>();
    case Source::toml:
      return internal::toml_integer(p_);
  }
  return 0;
}

inline double Node::f64() const {
  switch (source_) {
    case Source::json_text:
      return dv().f64;
    case Source::json_value:
      return jv().get<double>();
    case Source::toml:
      return internal::toml_float(p_);
  }
  return 0;
}

inline std::string_view Node::string() const {
  switch (source_) {
    case Source::json_text:
      return std::string_view(doc_->chars).substr(dv().span.offset, dv().span.size);
    case Source::json_value:
      return jv().get_ref<const std::string&>();
    case Source::toml:
      return internal::toml_string(p_);
  }
  return {};
}

inline std::size_t Node::size() const {
  switch (source_) {
    case Source::json_text:
      return dv().span.size;
    case Source::json_value:
      return jv().size();
    case Source::toml:
      return internal::toml_size(p_);
  }
  return 0;
}

inline Node Node::element(std::size_t i) const {
  switch (source_) {
    case Source::json_text:
      return Node(source_, &doc_->values[doc_->children[dv().span.offset + i]], doc_);
    case Source::json_value:
      return Node(source_, &jv()[i], nullptr);
    case Source::toml:
      return Node(source_, internal::toml_element(p_, i), nullptr);
  }
  return *this;
}

template <class F>
bool Node::for_each_member(F&& f) const {
  switch (source_) {
    case Source::json_text: {
      const std::uint32_t* kids = doc_->children.data() + dv().span.offset;
      for (std::uint32_t i = 0; i < dv().span.size; ++i) {
        const internal::DocValue& child = doc_->values[kids[i]];
        std::string_view key =
            std::string_view(doc_->chars).substr(child.key_offset, child.key_size);
        if (!f(key, Node(source_, &child, doc_))) return false;
      }
      return true;
    }
    case Source::json_value:
      for (auto it = jv().begin(); it != jv().end(); ++it) {
        if (!f(std::string_view(it.key()), Node(source_, &*it, nullptr))) return false;
      }
      return true;
    case Source::toml: {
      using Fn = std::remove_reference_t<F>;
      auto visit = [](void* context, std::string_view key, const void* value) -> bool {
        return (*static_cast<Fn*>(context))(key, Node(Source::toml, value, nullptr));
      };
      return internal::toml_for_each_member(p_, visit,
                                            const_cast<void*>(static_cast<const void*>(&f)));
    }
  }
  return true;
}

}  // namespace tw::wire
