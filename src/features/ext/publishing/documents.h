// The documents of extension publishing: the signed publishing registry (JSON5, fetched from the
// content server) with its trusted publishers and extensions, and the import manifest (plain
// JSON, from a local file or a URL) that names an extension's code and, optionally, its
// publisher and signature.
//
//   auto registry = read_publishing_registry(json5_text);   // comments, trailing commas, ...
//   auto manifest = read_import_manifest(json_text);
//   if (manifest && std::holds_alternative<CodeFromUrl>(manifest->extension.code)) ...
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "features/ext/storage_publishers/publisher.h"
#include "utils/error.h"
#include "utils/wire/wire.h"

namespace tw::features::ext::publishing {

using storage_publishers::Publisher;

struct TrustedExtensionRegistryItem {
  std::string name;
  // The signature of the extension's module text.
  std::string code_signature;
  bool operator==(const TrustedExtensionRegistryItem&) const = default;
};

struct TrustedExtensionRegistryEntry {
  std::string entry_id;
  Publisher publisher;
  TrustedExtensionRegistryItem extension;
  bool operator==(const TrustedExtensionRegistryEntry&) const = default;
};

struct PublishingRegistry {
  std::vector<Publisher> trusted_publishers;
  std::vector<TrustedExtensionRegistryEntry> trusted_extensions;
  bool operator==(const PublishingRegistry&) const = default;
};

constexpr auto wire_description(wire::For<TrustedExtensionRegistryItem>) {
  using namespace wire;
  return record("TrustedExtensionRegistryItem", field("name", &TrustedExtensionRegistryItem::name),
                field("codeSignature", &TrustedExtensionRegistryItem::code_signature));
}

constexpr auto wire_description(wire::For<TrustedExtensionRegistryEntry>) {
  using namespace wire;
  return record("TrustedExtensionRegistryEntry",
                field("entryId", &TrustedExtensionRegistryEntry::entry_id),
                field("publisher", &TrustedExtensionRegistryEntry::publisher),
                field("extension", &TrustedExtensionRegistryEntry::extension));
}

constexpr auto wire_description(wire::For<PublishingRegistry>) {
  using namespace wire;
  return record("PublishingRegistry",
                field("trustedPublishers", &PublishingRegistry::trusted_publishers),
                field("trustedExtensions", &PublishingRegistry::trusted_extensions));
}

// Where an imported extension's module text comes from: tagged by "type".
struct CodeFromUrl {
  std::string code_url;
  bool operator==(const CodeFromUrl&) const = default;
};
struct CodeInline {
  std::string code;
  bool operator==(const CodeInline&) const = default;
};
struct ImportManifestCode : std::variant<CodeFromUrl, CodeInline> {
  using variant::variant;
};

constexpr auto wire_description(wire::For<ImportManifestCode>) {
  using namespace wire;
  return internally_tagged<ImportManifestCode>(
      "ImportManifestCode", "type",
      variant<CodeFromUrl>("url", field("code_url", &CodeFromUrl::code_url)),
      variant<CodeInline>("code", field("code", &CodeInline::code)));
}

// `codeSignature` and, in the same object, the tagged code source.
struct ImportManifestExtension {
  std::optional<std::string> code_signature;
  ImportManifestCode code;
  bool operator==(const ImportManifestExtension&) const = default;
};

struct ImportManifest {
  std::optional<Publisher> publisher;
  ImportManifestExtension extension;
  bool operator==(const ImportManifest&) const = default;
};

constexpr auto wire_description(wire::For<ImportManifest>) {
  using namespace wire;
  return record("ImportManifest", field("publisher", &ImportManifest::publisher),
                field("extension", &ImportManifest::extension));
}

// The registry document: JSON5 text.
tw::Result<PublishingRegistry> read_publishing_registry(std::string_view json5_text);
// The import manifest: plain JSON text (JSON5 forms are refused).
tw::Result<ImportManifest> read_import_manifest(std::string_view json_text);

}  // namespace tw::features::ext::publishing

// `codeSignature` is read first, then the code source from the members left over; both read
// the same object, so members of neither are skipped and a repeated one is refused.
template <>
struct tw::wire::Codec<tw::features::ext::publishing::ImportManifestExtension> {
  using T = tw::features::ext::publishing::ImportManifestExtension;
  static bool read(Node n, Context& c, T& out);
  static void write(Writer& w, const T& v);
};
