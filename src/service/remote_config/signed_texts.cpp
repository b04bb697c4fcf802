/*
 * Downloads a signature file and the document it signs, and lets a document through only once its
 * bytes match the signature and are valid UTF-8. A caller first gets the signature, conditionally
 * on an ETag, then passes its text to one of the document fetches; these share the same checks and
 * differ in their error prefixes and in what they return. When a refresh has to keep stale data,
 * the remaining functions build and send a non-fatal error report.
 */
#include "service/remote_config/signed_texts.h"

#include "features/analytics/report.h"
#include "service/http/http.h"
#include "service/remote_config/ed25519.h"
#include "utils/utf8.h"

namespace tw::service::remote_config {
namespace asio = boost::asio;

namespace {

constexpr char kInvalidUtf8[] = "stream did not contain valid UTF-8";

struct Keys {
  const char* fetch;
  const char* validate;
  const char* utf8;
};
constexpr Keys kTextKeys{"remote-config-fetch-text url=", "remote-config-validate-text url=",
                         "remote-config-text-utf8 url="};
constexpr Keys kJsonKeys{"remote-config-fetch-json url=", "remote-config-validate-json url=",
                         "remote-config-json-utf8 url="};

// The views and references are still used after the download has been awaited, so the caller must
// keep what they point to alive until this coroutine ends.
asio::awaitable<Result<std::string>> fetch_checked(http::HttpClient& client,
                                                   std::string_view signature,
                                                   const std::string& url,
                                                   std::string_view signing_key_pem,
                                                   const Keys& keys) {
  TW_CO_ASSIGN_OR_RETURN(auto body, co_await http::http_simple_get_bytes(client, url),
                         keys.fetch + url);
  // The signature covers the bytes exactly as received, before any decoding.
  TW_CO_RETURN_IF_ERROR(remote_config_verify_signature(body, signature, signing_key_pem),
                        keys.validate + url);
  if (!is_valid_utf8(body)) co_return fail(Error(kInvalidUtf8).context(keys.utf8 + url));
  co_return body;
}

}  // namespace

asio::awaitable<Result<std::optional<FetchedSignature>>> remote_config_fetch_signature(
    http::HttpClient& client, std::string signature_url, std::optional<std::string> etag) {
  TW_CO_ASSIGN_OR_RETURN(
      auto got,
      co_await http::http_simple_get_bytes_if_none_match(client, signature_url, std::move(etag)),
      "remote-config-fetch-signature url=" + signature_url);
  // An empty optional is a success: the file still matches `etag`, so there is no new signature to
  // hand over.
  if (std::holds_alternative<http::NotModified>(got)) co_return std::nullopt;
  auto& fresh = std::get<http::BodyWithEtag>(got);
  if (!is_valid_utf8(fresh.body)) {
    co_return fail(
        Error(kInvalidUtf8).context("remote-config-fetch-signature-utf8 url=" + signature_url));
  }
  // `trimmed` points into `fresh.body`, so it is copied into the result. A body of white space
  // alone, such as " \n", trims to nothing and counts as a failure.
  std::string_view trimmed = trim_unicode_white_space(fresh.body);
  if (trimmed.empty()) co_return fail("remote-config-fetch-signature-empty url=" + signature_url);
  co_return FetchedSignature{std::string(trimmed), std::move(fresh.etag)};
}

asio::awaitable<Result<ValidatedText>> remote_config_fetch_validated_text(
    http::HttpClient& client, std::string signature, std::string url,
    std::string_view signing_key_pem) {
  // `signature` is only lent to the check here and moved into the result afterwards; moving it
  // earlier would leave the check an emptied string.
  TW_CO_ASSIGN_OR_RETURN(
      auto text, co_await fetch_checked(client, signature, url, signing_key_pem, kTextKeys));
  co_return ValidatedText{std::move(signature), std::move(text)};
}

asio::awaitable<Result<std::string>> remote_config_fetch_validated_json_text(
    http::HttpClient& client, std::string signature, std::string url,
    std::string_view signing_key_pem) {
  co_return co_await fetch_checked(client, signature, url, signing_key_pem, kJsonKeys);
}

nlohmann::json remote_config_refresh_fallback_properties(std::string_view config_name,
                                                         const nlohmann::json& extra) {
  nlohmann::json properties = {{"config_name", std::string(config_name)},
                               {"fallback_to_stale_local_data", true}};
  // A null patch would replace the whole object with null, hence the test. Otherwise members of
  // `extra` are added, override those of the same name, and remove them where their value is null.
  if (!extra.is_null()) properties.merge_patch(extra);
  return properties;
}

void remote_config_log_refresh_fallback(std::string_view config_name, const Error& error,
                                        const nlohmann::json& extra) {
  features::analytics::report_non_fatal_error(
      kRefreshFallbackErrorKey, error,
      remote_config_refresh_fallback_properties(config_name, extra));
}

}  // namespace tw::service::remote_config
