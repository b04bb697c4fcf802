#include "features/about/licences_refresh.h"

#include <utility>

#include <spdlog/spdlog.h>

#include "features/remote_config_manifest/dependencies_config.h"
#include "service/remote_config/signed_document_refresh.h"

namespace tw::features::about {

namespace asio = boost::asio;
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
  // Any failure to read the text, a missing row or one that does not read included, counts as
  // nothing stored: the document is then fetched in full.
  const bool stored =
      static_cast<bool>(co_await storage::about_storage_get_licences_markdown(store));
  const auto http = store.manifest().http_client();
  rc::SignedDocumentRefresh refresh{.config_name = kLicencesConfigName,
                                    .url = url,
                                    .signature_url = signature_url,
                                    .signing_key_pem = config.remote_configs_signing_public_key,
                                    .keys = {.document = storage::kLicencesMarkdownKey,
                                             .signature = storage::kLicencesSignatureKey,
                                             .signature_etag = storage::kLicencesSignatureEtagKey},
                                    .stored = stored,
                                    .no_client_error = "about-licences-http-client-unavailable"};
  co_return co_await rc::remote_config_refresh_signed_document<std::string>(
      http.get(), store.table(), std::move(refresh));
}

asio::awaitable<void> about_licences_refresh_task(storage::Storage store,
                                                  zodovud::config::TarnwhistleConfig config) {
  auto refreshed =
      co_await about_storage_refresh_licences_markdown(std::move(store), std::move(config));
  if (!refreshed) spdlog::warn("about licences refresh failed: {}", refreshed.error().full_text());
}

}  // namespace tw::features::about
