// How far the code of an import can be trusted: its Ed25519 signature by the manifest's
// publisher, judged against the signed publishing registry of the content server.
//
// `ext_import_verify_source` answers without any request when the manifest names no publisher or
// no code signature. Otherwise it fetches the registry's signature and the registry afresh (the
// registry is signed with the remote-configuration key of the configuration), reads it, checks
// the code's signature with the publisher's `publicKey` and walks the registry's trust lists.
// Failing to get or read the registry, and a signature check that cannot run, are errors; a
// signature that does not verify is the answer `Unverified` {InvalidSignature}. Nothing is kept
// between calls.
//
//   TW_CO_ASSIGN_OR_RETURN(auto verification,
//                          co_await ext_import_verify_source(manifest_store.http(), manifest,
//                                                            code, config));
//   if (auto* trusted = std::get_if<TrustedExtension>(&verification)) ...
//
// Both trusted answers carry the registry's own publisher record that matched, so that the import
// stores what the signed registry says rather than the manifest's unsigned `id`, `name` and
// `url`.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "features/ext/publishing/documents.h"
#include "service/http/http_client.h"
#include "utils/error.h"
#include "zodovud/config/models.h"

namespace tw::features::ext::publishing {

// A `trustedPublishers` element has the manifest publisher's key.
struct TrustedPublisher {
  // That element, as the registry lists it.
  Publisher publisher;
  bool operator==(const TrustedPublisher&) const = default;
};

// A `trustedExtensions` entry has the manifest publisher's key and the manifest's code signature.
struct TrustedExtension {
  // The `name` of the entry's `extension`: the name the module must declare.
  std::string expected_name;
  // The entry's `publisher`.
  Publisher publisher;
  bool operator==(const TrustedExtension&) const = default;
};

enum class UnverifiedReason : std::uint8_t {
  NoPublisher = 0,
  NoSignature = 1,
  InvalidSignature = 2,
  // The signature verifies, but the registry trusts neither the key nor the code.
  NotTrusted = 3,
};

struct Unverified {
  UnverifiedReason reason;
  bool operator==(const Unverified&) const = default;
};

using SourceVerification = std::variant<TrustedPublisher, TrustedExtension, Unverified>;

inline constexpr char kFetchRegistrySignatureKey[] = "ext-publishing-fetch-registry-signature";
inline constexpr char kRegistrySignatureNotModifiedKey[] =
    "ext-publishing-fetch-registry-signature-not-modified";
inline constexpr char kFetchRegistryKey[] = "ext-publishing-fetch-registry";
inline constexpr char kParseRegistryKey[] = "ext-publishing-parse-registry-json5";
inline constexpr char kValidateExtensionSignatureKey[] =
    "ext-publishing-validate-extension-signature";

// `http` is the client that the manifest store carries (https only, its time-outs and body
// limit). `code` is the module text exactly as the import obtained it. The caller awaits the call
// at once: the arguments are referenced, not copied.
boost::asio::awaitable<Result<SourceVerification>> ext_import_verify_source(
    service::http::HttpClient& http, const ImportManifest& manifest, std::string_view code,
    const zodovud::config::TarnwhistleConfig& config);

}  // namespace tw::features::ext::publishing
