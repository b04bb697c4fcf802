/*
 * Loops over described members without knowing their types: the templates in describe.h pass the
 * record as a void pointer with a table, and table.member casts back to the typed member by index.
 * For an internally tagged value, read_tag runs first to pick the variant, then one of the two
 * member readers fills its payload. Errors travel through the Context, with false as the only
 * return signal.
 */
#include "utils/wire/describe.h"

#include <fmt/format.h>

namespace tw::wire::internal {

bool read_object_members(Node obj, Context& c, void* out, const FieldTable& table) {
  const std::size_t n = table.names.size();
  const bool ok = obj.for_each_member([&](std::string_view key, Node value) {
    std::size_t index = n;
    for (std::size_t i = 0; i < n; ++i) {
      if (table.names[i] == key) {
        index = i;
        break;
      }
    }
    // The tag of an internally tagged object also lands here, since it is not among the payload's
    // fields.
    if (index == n) return true;
    if (table.seen[index]) return fail_duplicate_field(c, key);
    table.seen[index] = true;
    return table.member(table.fields, index, &value, c, out) || note_member(c, value, key);
  });
  if (!ok) return false;
  // The first required member left out, in declaration order, is the one named; the absent
  // members before it have their absent values by then.
  for (std::size_t i = 0; i < n; ++i) {
    if (table.seen[i]) continue;
    if (table.flags[i] & FieldTable::kRequired) return fail_missing_field(c, table.names[i]);
    table.member(table.fields, i, nullptr, c, out);
  }
  return true;
}

bool read_array_members(Node arr, Context& c, void* out, const FieldTable& table, std::size_t first,
                        std::string_view expectation) {
  const std::size_t n = table.names.size();
  // The subtraction is unsigned, so first must not exceed arr.size(); with first = 1, read_tag has
  // already refused an empty array. For ["a", 5] size is 1 and member 0 reads element 1.
  const std::size_t size = arr.size() - first;
  for (std::size_t i = 0; i < n; ++i) {
    if (i >= size) {
      // Being optional is not enough here: without kDefaulted, a missing trailing element is an
      // error.
      if (!(table.flags[i] & FieldTable::kDefaulted)) {
        return fail_invalid_length(
            c, size, fmt::format("{} with {} element{}", expectation, n, n == 1 ? "" : "s"));
      }
      table.member(table.fields, i, nullptr, c, out);
      continue;
    }
    const Node value = arr.element(first + i);
    if (!table.member(table.fields, i, &value, c, out)) return false;
  }
  return check_extra_elements(c, size, n);
}

void write_members(Writer& w, const void* value, const WriteTable& table) {
  for (std::size_t i = 0; i < table.names.size(); ++i) {
    // With a null writer the callback only reports emptiness, so this test must come before the
    // key is written.
    if ((table.flags[i] & WriteTable::kOmitEmpty) && table.member(table.fields, i, value, nullptr))
      continue;
    w.key(table.names[i]);
    table.member(table.fields, i, value, &w);
  }
}

bool read_tag(Node n, Context& c, std::string_view tag, std::span<const std::string_view> names,
              std::size_t& index) {
  if (n.kind() == Kind::array) {
    if (n.size() == 0) return fail_missing_field(c, tag);
    return read_variant_identifier(n.element(0), c, names, index);
  }
  // The name is interpreted only after the full walk, so a repeated tag is reported even when its
  // first value names no variant.
  std::optional<Node> tag_value;
  const bool ok = n.for_each_member([&](std::string_view key, Node value) {
    if (key != tag) return true;
    if (tag_value) return fail_duplicate_field(c, tag);
    tag_value = value;
    return true;
  });
  if (!ok) return false;
  if (!tag_value) return fail_missing_field(c, tag);
  return read_variant_identifier(*tag_value, c, names, index);
}

}  // namespace tw::wire::internal
