/*
 * Gives the wire reader access to toml++ nodes through untyped pointers. The caller asks toml_kind
 * first and then calls the accessor for that kind, because the typed accessors dereference a
 * toml++ cast that is null for any other kind. Strings, elements and members are handed out as
 * views or pointers into the parsed document, which must therefore outlive the reading.
 */
#include "utils/wire/toml.h"

#include <algorithm>
#include <sstream>
#include <vector>

namespace tw::wire::internal {
namespace {
// The pointer must have been made from a `toml::node*`, not from a pointer to a derived type,
// since a void pointer carries nothing to adjust by.
const toml::node& as_node(const void* p) {
  return *static_cast<const toml::node*>(p);
}
}  // namespace

Kind toml_kind(const void* p) {
  switch (as_node(p).type()) {
    case toml::node_type::table:
      return Kind::object;
    case toml::node_type::array:
      return Kind::array;
    case toml::node_type::string:
      return Kind::string;
    case toml::node_type::integer:
      // Both 5 and -1 arrive as signed; refusing -1 for an unsigned member is left to the reader.
      return Kind::signed_integer;
    case toml::node_type::floating_point:
      return Kind::floating;
    case toml::node_type::boolean:
      return Kind::boolean;
    default:
      return Kind::other;
  }
}

bool toml_boolean(const void* p) {
  return as_node(p).as_boolean()->get();
}
std::int64_t toml_integer(const void* p) {
  return as_node(p).as_integer()->get();
}
double toml_float(const void* p) {
  return as_node(p).as_floating_point()->get();
}

std::string_view toml_string(const void* p) {
  const toml::node& n = as_node(p);
  // A real string is a view into the node and does not touch the shared buffer below.
  if (const auto* s = n.as_string()) return s->get();
  // Dates and times: their TOML text, for free values. Kept per thread until the next call.
  thread_local std::string text;
  std::ostringstream out;
  n.visit([&](const auto& v) { out << v; });
  text = out.str();
  return text;
}

std::size_t toml_size(const void* p) {
  const toml::node& n = as_node(p);
  if (const auto* a = n.as_array()) return a->size();
  if (const auto* t = n.as_table()) return t->size();
  return 0;
}

// An index past the end gives null.
const void* toml_element(const void* p, std::size_t i) {
  return as_node(p).as_array()->get(i);
}

// Stops at the first member for which `visit` returns false and passes that false on; an empty
// table gives true.
bool toml_for_each_member(const void* p, bool (*visit)(void*, std::string_view, const void*),
                          void* context) {
  // toml++ keeps a table sorted by key; readers go in document order, so that the first error of
  // the document is the one reported.
  struct Entry {
    toml::source_position at;
    std::string_view key;
    const toml::node* value;
  };
  std::vector<Entry> entries;
  for (const auto& [key, value] : *as_node(p).as_table()) {
    entries.push_back({key.source().begin, key.str(), &value});
  }
  // Compares where the keys stand, line first and then column; equal positions keep the table's
  // key order.
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return a.at.line != b.at.line ? a.at.line < b.at.line : a.at.column < b.at.column;
  });
  for (const Entry& e : entries) {
    if (!visit(context, e.key, e.value)) return false;
  }
  return true;
}

}  // namespace tw::wire::internal
