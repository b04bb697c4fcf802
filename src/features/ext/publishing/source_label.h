// The label of an import's source text in the import's analytics reports: "url", "file" or
// "inline". It only labels the text; how the source is read is the import pipeline's own rule.
//
//   tw::wire::wire_name(ext_import_source_parse("/home/me/m.json"));   // "file"
//
// On Linux a path is absolute when it begins with "/"; there are no drive, share or verbatim
// prefixes to recognise.
#pragma once

#include <cstdint>
#include <string_view>

#include "utils/wire/wire.h"

namespace tw::features::ext::publishing {

enum class ImportSourceLabel : std::uint8_t { url, file, inline_text };

constexpr auto wire_description(wire::For<ImportSourceLabel>) {
  return wire::names<ImportSourceLabel>("ImportSourceLabel", "url", "file", "inline");
}

// Prefixes are matched byte for byte, in lower case.
ImportSourceLabel ext_import_source_parse(std::string_view source);

}  // namespace tw::features::ext::publishing
