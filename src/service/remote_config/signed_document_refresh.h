// Refreshing one signed document kept in a key-value table, beside its signature and the
// signature file's ETag. The signature file is revalidated with the stored ETag; the document is
// downloaded and verified only when the signature changed, and then stored with the signature
// and the new ETag. With a copy stored, a failed fetch leaves it in use and is reported as the
// refresh's fallback (remote_config_log_refresh_fallback); without one, the failure is returned.
// A failure of the table is always returned.
//
//   co_await remote_config_refresh_signed_document<std::string>(client, table, {
//       .config_name = "licences", .url = url, .signature_url = url + ".signature",
//       .signing_key_pem = key, .keys = {"text", "text_signature", "text_signature_etag"},
//       .stored = has_text});
#pragma once

#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "service/http/http_client.h"
#include "service/kv_store/kv_table.h"
#include "service/remote_config/signed_texts.h"
#include "utils/error.h"

namespace tw::service::remote_config {

struct SignedDocumentKeys {
  std::string document;
  std::string signature;
  std::string signature_etag;
};

struct SignedDocumentRefresh {
  // Names the document in the fallback report.
  std::string config_name;
  std::string url;
  std::string signature_url;
  std::string signing_key_pem;
  SignedDocumentKeys keys;
  // A usable copy is stored: its ETag is sent and a failed fetch falls back to it. Otherwise the
  // document is fetched in full.
  bool stored = false;
  // What the refresh fails (or falls back) with when it is given no HTTP client.
  std::string no_client_error;
};

// `T`: std::string keeps the document's text as received; any other type reads it as strict
// JSON (remote_config_fetch_validated_json) and stores the value. `client` may be null.
template <class T>
boost::asio::awaitable<Result<void>> remote_config_refresh_signed_document(
    http::HttpClient* client, kv_store::KvTable table, SignedDocumentRefresh refresh) {
  std::optional<std::string> etag;
  if (refresh.stored) {
    TW_CO_ASSIGN_OR_RETURN(
        etag, co_await kv_store::kv_store_get<std::string>(table, refresh.keys.signature_etag));
  }
  auto fall_back = [&](Error error, const nlohmann::json& extra) -> Result<void> {
    if (!refresh.stored) return fail(std::move(error));
    remote_config_log_refresh_fallback(refresh.config_name, error, extra);
    return Result<void>();
  };
  if (!client) co_return fall_back(Error(refresh.no_client_error), nlohmann::json::object());

  auto fetched = co_await remote_config_fetch_signature(*client, refresh.signature_url, etag);
  if (!fetched)
    co_return fall_back(std::move(fetched).error(),
                        nlohmann::json{{"signature_url", refresh.signature_url}});
  if (!*fetched) co_return Result<void>();
  std::string signature = std::move((*fetched)->signature);
  std::string new_etag = std::move((*fetched)->etag);

  if (refresh.stored) {
    TW_CO_ASSIGN_OR_RETURN(auto stored_signature, co_await kv_store::kv_store_get<std::string>(
                                                      table, refresh.keys.signature));
    if (stored_signature == signature)
      co_return co_await kv_store::kv_store_set(table, refresh.keys.signature_etag, new_etag);
  }

  if constexpr (std::is_same_v<T, std::string>) {
    auto document = co_await remote_config_fetch_validated_text(*client, signature, refresh.url,
                                                                refresh.signing_key_pem);
    if (!document)
      co_return fall_back(std::move(document).error(), nlohmann::json{{"config_url", refresh.url}});
    TW_CO_RETURN_IF_ERROR(
        co_await kv_store::kv_store_set(table, refresh.keys.document, document->text));
  } else {
    auto document = co_await remote_config_fetch_validated_json<T>(*client, signature, refresh.url,
                                                                   refresh.signing_key_pem);
    if (!document)
      co_return fall_back(std::move(document).error(), nlohmann::json{{"config_url", refresh.url}});
    TW_CO_RETURN_IF_ERROR(co_await kv_store::kv_store_set(table, refresh.keys.document, *document));
  }
  TW_CO_RETURN_IF_ERROR(co_await kv_store::kv_store_set(table, refresh.keys.signature, signature));
  TW_CO_RETURN_IF_ERROR(
      co_await kv_store::kv_store_set(table, refresh.keys.signature_etag, new_etag));
  co_return Result<void>();
}

}  // namespace tw::service::remote_config
