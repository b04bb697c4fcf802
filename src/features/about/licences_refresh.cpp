#include "features/about/licences_refresh.h"

#include <optional>
#include <utility>

#include <spdlog/spdlog.h>
#include <nlohmann/json.hpp>

#include "features/remote_config_manifest/dependencies_config.h"
#include "service/remote_config/signed_texts.h"

namespace tw::features::about {

namespace asio = boost::asio;
namespace kv = service::kv_store;
namespace rc = service::remote_config;

std::string licences_url(std::string_view url_template) {
  constexpr std::string_view kToken = "{platform}";
  const std::string_view platform = remote_config_manifest::kPlatformKey;
  std::string url(url_template);
  for (auto at = url.find(kToken); at != std::string::npos;
       at = url.find(kToken, at + platform.size()))
    url.replace(at, kToken.size(), platform);
  return url;
}

asio::awaitable<Result<void>> about_storage_refresh_licences_markdown(
    storage::Storage store, zodovud::config::TarnwhistleConfig config) {
  const std::string url = licences_url(config.about.licences_url_template);
  const std::string signature_url = licences_url(config.about.licences_signature_url_template);
  const kv::KvTable& table = store.table();
  // Any failure to read the text, a missing row or one that does not read included, counts as
  // nothing stored: the document is then fetched in full.
  const bool stored =
      static_cast<bool>(co_await storage::about_storage_get_licences_markdown(store));
  std::optional<std::string> etag;
  if (stored) {
    TW_CO_ASSIGN_OR_RETURN(
        etag, co_await kv::kv_store_get<std::string>(table, storage::kLicencesSignatureEtagKey));
  }
  auto fall_back = [&](Error error, const nlohmann::json& extra) -> Result<void> {
    if (!stored) return fail(std::move(error));
    rc::remote_config_log_refresh_fallback(kLicencesConfigName, error, extra);
    return Result<void>();
  };

  const auto http = store.manifest().http_client();
  if (!http)
    co_return fall_back(Error("about-licences-http-client-unavailable"), nlohmann::json::object());
  service::http::HttpClient& client = *http;
  auto fetched = co_await rc::remote_config_fetch_signature(client, signature_url, etag);
  if (!fetched)
    co_return fall_back(std::move(fetched).error(),
                        nlohmann::json{{"signature_url", signature_url}});
  if (!*fetched) co_return Result<void>();
  std::string signature = std::move((*fetched)->signature);
  std::string new_etag = std::move((*fetched)->etag);

  if (stored) {
    TW_CO_ASSIGN_OR_RETURN(auto stored_signature, co_await kv::kv_store_get<std::string>(
                                                      table, storage::kLicencesSignatureKey));
    if (stored_signature == signature) {
      co_return co_await storage::about_storage_set_licences_signature_etag(store,
                                                                            std::move(new_etag));
    }
  }

  auto document = co_await rc::remote_config_fetch_validated_text(
      client, signature, url, config.remote_configs_signing_public_key);
  if (!document)
    co_return fall_back(std::move(document).error(), nlohmann::json{{"config_url", url}});
  TW_CO_RETURN_IF_ERROR(
      co_await kv::kv_store_set(table, storage::kLicencesMarkdownKey, document->text));
  TW_CO_RETURN_IF_ERROR(
      co_await kv::kv_store_set(table, storage::kLicencesSignatureKey, signature));
  TW_CO_RETURN_IF_ERROR(
      co_await storage::about_storage_set_licences_signature_etag(store, std::move(new_etag)));
  co_return Result<void>();
}

asio::awaitable<void> about_licences_refresh_task(storage::Storage store,
                                                  zodovud::config::TarnwhistleConfig config) {
  auto refreshed =
      co_await about_storage_refresh_licences_markdown(std::move(store), std::move(config));
  if (!refreshed) spdlog::warn("about licences refresh failed: {}", refreshed.error().full_text());
}

}  // namespace tw::features::about
