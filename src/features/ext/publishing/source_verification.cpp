/*
 * Judges where an import's code comes from by checking its signature against the publisher's key
 * and looking that key up in a registry that is itself signed. The order is fixed: publisher and
 * signature present, registry fetched, code signature verified, registry searched. A verdict on
 * trust is returned as a value, while a step that cannot be carried out is returned as an error
 * under its own key.
 */
#include "features/ext/publishing/source_verification.h"

#include <optional>
#include <utility>

#include "service/remote_config/ed25519.h"
#include "service/remote_config/signed_texts.h"

namespace tw::features::ext::publishing {
namespace asio = boost::asio;
namespace remote_config = service::remote_config;

namespace {

// The registry as its signature vouches for it, fetched afresh for every import.
asio::awaitable<Result<PublishingRegistry>> fetch_registry(
    service::http::HttpClient& http, const zodovud::config::TarnwhistleConfig& config) {
  const auto& urls = config.cli_extensions;
  // No ETag is sent: nothing of an earlier fetch is kept to revalidate against.
  TW_CO_ASSIGN_OR_RETURN(auto signature,
                         co_await remote_config::remote_config_fetch_signature(
                             http, urls.publishing_registry_signature_url, std::nullopt),
                         kFetchRegistrySignatureKey);
  // An empty answer means not modified. It has to be turned away here because the next step
  // dereferences the signature.
  if (!signature) co_return fail(kRegistrySignatureNotModifiedKey);
  TW_CO_ASSIGN_OR_RETURN(auto fetched,
                         co_await remote_config::remote_config_fetch_validated_text(
                             http, std::move(signature->signature), urls.publishing_registry_url,
                             config.remote_configs_signing_public_key),
                         kFetchRegistryKey);
  TW_CO_ASSIGN_OR_RETURN(auto registry, read_publishing_registry(fetched.text), kParseRegistryKey);
  co_return registry;
}

// Compares strings and checks no signature itself, so the caller must have verified code_signature
// against publisher.public_key first. The answer carries the registry's publisher, not the
// manifest's.
SourceVerification judge(const PublishingRegistry& registry, const Publisher& publisher,
                         const std::string& code_signature) {
  for (const auto& trusted : registry.trusted_publishers) {
    if (trusted.public_key == publisher.public_key) return TrustedPublisher{trusted};
  }
  // Key and signature must both match. If the registry lists key K with signature S1, other code
  // signed by K with signature S2 ends as NotTrusted.
  for (const auto& entry : registry.trusted_extensions) {
    if (entry.publisher.public_key == publisher.public_key &&
        entry.extension.code_signature == code_signature) {
      return TrustedExtension{entry.extension.name, entry.publisher};
    }
  }
  return Unverified{UnverifiedReason::NotTrusted};
}

}  // namespace

asio::awaitable<Result<SourceVerification>> ext_import_verify_source(
    service::http::HttpClient& http, const ImportManifest& manifest, std::string_view code,
    const zodovud::config::TarnwhistleConfig& config) {
  // These two answers need no registry, so they are given even when it cannot be reached.
  if (!manifest.publisher) co_return Unverified{UnverifiedReason::NoPublisher};
  const auto& code_signature = manifest.extension.code_signature;
  if (!code_signature) co_return Unverified{UnverifiedReason::NoSignature};

  // The registry comes first, so an import whose signature would not verify still fails while
  // the registry cannot be had.
  TW_CO_ASSIGN_OR_RETURN(auto registry, co_await fetch_registry(http, config));

  const Publisher& publisher = *manifest.publisher;
  // A signature that does not match gives false and becomes a verdict below; one that cannot be
  // checked at all is an error.
  TW_CO_ASSIGN_OR_RETURN(bool verified,
                         remote_config::security_verify_ed25519_signature(
                             code, *code_signature, remote_config::PemBase64{publisher.public_key}),
                         kValidateExtensionSignatureKey);
  if (!verified) co_return Unverified{UnverifiedReason::InvalidSignature};
  co_return judge(registry, publisher, *code_signature);
}

}  // namespace tw::features::ext::publishing
