// Signed remote texts: a document published beside a signature file, accepted only when the
// Ed25519 signature over its raw bytes verifies against the signing key.
//
// Consumers revalidate the small signature file with its ETag and download the document only when
// the signature changed:
//
//   auto sig = co_await remote_config_fetch_signature(client, sig_url, stored_etag);
//   if (!sig) ...;                      // the try failed
//   if (!*sig) co_return unchanged;     // 304: the stored copy is current
//   if ((*sig)->signature == stored_signature) { store_etag((*sig)->etag); co_return unchanged; }
//   auto doc = co_await remote_config_fetch_validated_text(client, (*sig)->signature, url, key);
//
// and, when every try failed while a stored copy exists, call remote_config_log_refresh_fallback.
// Nothing here keeps state, retries or stores; signed_document_refresh.h runs these steps for a
// document kept in a key-value table.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "service/http/http_client.h"
#include "utils/error.h"
#include "utils/wire/wire.h"

namespace tw::service::remote_config {

struct FetchedSignature {
  std::string signature;  // trimmed of Unicode white space at both ends
  std::string etag;       // the signature file's ETag
  friend bool operator==(const FetchedSignature&, const FetchedSignature&) = default;
};

struct ValidatedText {
  std::string signature;  // the signature text handed in
  std::string text;       // the document as received: not trimmed, a BOM or line end kept
};

// None when the signature file is unchanged since `etag`.
boost::asio::awaitable<Result<std::optional<FetchedSignature>>> remote_config_fetch_signature(
    http::HttpClient& client, std::string signature_url, std::optional<std::string> etag);

boost::asio::awaitable<Result<ValidatedText>> remote_config_fetch_validated_text(
    http::HttpClient& client, std::string signature, std::string url,
    std::string_view signing_key_pem);

// The document's text after the checks of remote_config_fetch_validated_json, before parsing.
boost::asio::awaitable<Result<std::string>> remote_config_fetch_validated_json_text(
    http::HttpClient& client, std::string signature, std::string url,
    std::string_view signing_key_pem);

// The document read as strict JSON (no comments, no trailing commas, only white space after the
// value) into T.
template <class T>
boost::asio::awaitable<Result<T>> remote_config_fetch_validated_json(
    http::HttpClient& client, std::string signature, std::string url,
    std::string_view signing_key_pem) {
  TW_CO_ASSIGN_OR_RETURN(auto text, co_await remote_config_fetch_validated_json_text(
                                        client, std::move(signature), url, signing_key_pem));
  TW_CO_ASSIGN_OR_RETURN(auto value, wire::read_json<T>(text),
                         "remote-config-json-parse url=" + url);
  co_return value;
}

// The properties of the "remote-config-refresh-fallback-error" report: {"config_name": ...,
// "fallback_to_stale_local_data": true} with `extra` applied as a JSON merge patch (a null
// member removes one).
nlohmann::json remote_config_refresh_fallback_properties(std::string_view config_name,
                                                         const nlohmann::json& extra);

// Reports that a refresh failed and the stored copy stays in use. Never blocks or fails.
void remote_config_log_refresh_fallback(std::string_view config_name, const Error& error,
                                        const nlohmann::json& extra);

inline constexpr char kRefreshFallbackErrorKey[] = "remote-config-refresh-fallback-error";

}  // namespace tw::service::remote_config
