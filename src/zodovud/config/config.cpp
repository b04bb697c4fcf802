#include "zodovud/config/config.h"

#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "utils/wire/toml.h"
#include "zodovud/config/embedded.h"
#include "zodovud/config/mappings.h"

namespace tw::zodovud::config {
namespace {

// --- where a failure sits ------------------------------------------------------------------
//
// The kit's reader stops at the first bad value in document order and says what is wrong, not
// where. On failure we walk the document once more with the same record descriptions, reading
// each member on its own: the first member that fails in document order is the one the whole
// read stopped at, so descending into it gives the key path and the node of the failure.

struct Location {
  std::vector<std::string> path;
  const toml::node* node = nullptr;
};

struct Member {
  toml::source_position at;
  std::string_view key;
  const toml::node* value;
};

// A table's members in document order (toml++ keeps them sorted by key).
std::vector<Member> members_in_document_order(const toml::table& table) {
  std::vector<Member> members;
  for (const auto& [key, value] : table) {
    members.push_back({key.source().begin, key.str(), &value});
  }
  std::stable_sort(members.begin(), members.end(), [](const Member& a, const Member& b) {
    return a.at.line != b.at.line ? a.at.line < b.at.line : a.at.column < b.at.column;
  });
  return members;
}

template <class T>
void locate(const toml::node& node, Location& loc);

// Descends into the first member of `table` (among `fields`) that fails to read alone.
template <class Fields>
void locate_in_fields(const toml::table& table, const Fields& fields, Location& loc) {
  for (const Member& m : members_in_document_order(table)) {
    bool failed = false;
    std::apply(
        [&](const auto&... f) {
          auto one = [&](const auto& fd) {
            if (failed || fd.name != m.key) return;
            using M = typename std::decay_t<decltype(fd)>::Type;
            if (wire::read_toml<M>(*m.value)) return;
            failed = true;
            loc.path.emplace_back(m.key);
            loc.node = m.value;
            locate<M>(*m.value, loc);
          };
          (one(f), ...);
        },
        fields);
    if (failed) return;
  }
}

template <class D>
struct DescriptionKind {
  static constexpr int value = 0;
};
template <class T, class... F>
struct DescriptionKind<wire::RecordDescription<T, F...>> {
  static constexpr int value = 1;
};
template <class T, class... A>
struct DescriptionKind<wire::InternallyTagged<T, A...>> {
  static constexpr int value = 2;
};

template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};

template <class T>
void locate(const toml::node& node, Location& loc) {
  if constexpr (wire::is_optional_v<T>) {
    locate<typename T::value_type>(node, loc);
  } else if constexpr (IsVector<T>::value) {
    const toml::array* array = node.as_array();
    if (!array) return;
    for (std::size_t i = 0; i < array->size(); ++i) {
      const toml::node& element = *array->get(i);
      if (wire::read_toml<typename T::value_type>(element)) continue;
      loc.path.back() += fmt::format("[{}]", i);
      loc.node = &element;
      locate<typename T::value_type>(element, loc);
      return;
    }
  } else if constexpr (wire::Described<T>) {
    constexpr auto& description = wire::Codec<T>::description;
    using D = std::decay_t<decltype(description)>;
    const toml::table* table = node.as_table();
    if (!table) return;
    if constexpr (DescriptionKind<D>::value == 1) {
      locate_in_fields(*table, description.fields, loc);
    } else if constexpr (DescriptionKind<D>::value == 2) {
      const toml::node* tag = table->get(description.tag);
      if (!tag) return;
      const auto* tag_text = tag->as_string();
      std::size_t index = description.wire_names.size();
      for (std::size_t i = 0; tag_text && i < description.wire_names.size(); ++i) {
        if (description.wire_names[i] == tag_text->get()) index = i;
      }
      if (index == description.wire_names.size()) {
        loc.path.emplace_back(description.tag);
        loc.node = tag;
        return;
      }
      description.with_alt(index, [&](const auto& alt, auto) {
        locate_in_fields(*table, alt.fields, loc);
        return true;
      });
    }
  }
}

std::string path_text(const std::vector<std::string>& path) {
  std::string out;
  for (const auto& key : path) {
    if (!out.empty()) out += '.';
    out += key;
  }
  return out;
}

// "{message}\n  --> `{path}` at line L, column C\n   |\n L | {line}\n   |    ^"
std::string positioned(std::string_view message, std::string_view path,
                       const toml::source_position& at, std::string_view document) {
  std::string out(message);
  if (!at) return out;
  out += path.empty() ? fmt::format("\n  --> line {}, column {}", at.line, at.column)
                      : fmt::format("\n  --> `{}` at line {}, column {}", path, at.line, at.column);
  // The offending line of the document, with a caret under the column.
  std::string_view rest = document;
  for (std::uint32_t line = 1; line < at.line && !rest.empty(); ++line) {
    const auto end = rest.find('\n');
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
  }
  std::string_view text = rest.substr(0, rest.find('\n'));
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  const std::string number = std::to_string(at.line);
  const std::string gutter(number.size(), ' ');
  out += fmt::format("\n {} |\n {} | {}\n {} | {}^", gutter, number, text, gutter,
                     std::string(at.column > 0 ? at.column - 1 : 0, ' '));
  return out;
}

}  // namespace

tw::Result<ConfigRaw> read_config_document(std::string_view text) {
  toml::table document;
  try {
    document = toml::parse(text);
  } catch (const toml::parse_error& e) {
    return tw::fail(tw::Error(positioned(e.description(), {}, e.source().begin, text))
                        .context(kConfigReadInvalidAppConfig));
  }
  auto raw = wire::read_toml<ConfigRaw>(document);
  if (raw) return raw;

  Location loc;
  locate<ConfigRaw>(document, loc);
  std::string message = raw.error().message();
  if (loc.node) {
    message = positioned(message, path_text(loc.path), loc.node->source().begin, text);
  }
  return tw::fail(tw::Error(std::move(message)).context(kConfigReadInvalidAppConfig));
}

std::string_view built_in_config_document() {
  return internal::kEmbeddedConfigDocument;
}

tw::Result<TarnwhistleConfig> read_app_config() {
  auto raw = read_config_document(built_in_config_document());
  if (!raw) return std::unexpected(std::move(raw).error());
  return map_config_raw(std::move(*raw));
}

}  // namespace tw::zodovud::config
