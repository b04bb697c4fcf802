// Extension: the catalogue's record of one installed CLI extension, what the program knows of it
// without running it: how it was installed (`kind`), the one media type it processes, its
// identity, where it was imported from, its module script `codeJs` and the variables it declares.
// Its `name` is its key everywhere: the record's row, its variable values, its publisher link,
// its traces and history rows.
//
// The stored form is one compact object with the nine members in declared order; an absent
// `url` or `importSource` is written null. Reading (from the stored text or an already parsed
// value) takes the members in any order, ignores others, reads a missing or null `url` and
// `importSource` as absent and refuses anything else that breaks the record: a `version` that is
// not an unsigned 64-bit integer ("3", -1, 3.0), a `kind` or `importSource` in other capitals, a
// missing `variables` or `codeJs` ("missing field `codeJs`").
//
//   auto e = tw::wire::read_json<Extension>(stored_text);
//   e->kind == ExtensionKind::embedded_predefined;
//   tw::wire::write_json(*e);  // {"kind":"EmbeddedPredefined","supportedMediaType":"video",...}
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "features/common/media_type.h"
#include "features/ext/jsbridge/variable_spec.h"
#include "features/ext/storage/import_source.h"
#include "utils/wire/wire.h"

namespace tw::features::ext::storage {

enum class ExtensionKind : std::uint8_t { embedded_predefined, external };

constexpr auto wire_description(wire::For<ExtensionKind>) {
  return wire::names<ExtensionKind>("ExtensionKind", "EmbeddedPredefined", "External");
}

struct Extension {
  ExtensionKind kind = ExtensionKind::external;
  common::MediaType supported_media_type = common::MediaType::video;
  std::uint64_t version = 0;
  std::string name;
  std::string description;
  std::optional<std::string> url;
  std::optional<ImportSource> import_source;
  std::string code_js;
  jsbridge::VariableSpecs variables;
  bool operator==(const Extension&) const = default;
};

constexpr auto wire_description(wire::For<Extension>) {
  using namespace wire;
  return record("Extension", field("kind", &Extension::kind),
                field("supportedMediaType", &Extension::supported_media_type),
                field("version", &Extension::version), field("name", &Extension::name),
                field("description", &Extension::description), field("url", &Extension::url),
                field("importSource", &Extension::import_source),
                field("codeJs", &Extension::code_js), field("variables", &Extension::variables));
}

}  // namespace tw::features::ext::storage
