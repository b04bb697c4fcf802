#include "features/l10n/remote.h"

#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include "features/analytics/report.h"
#include "features/l10n/refresh.h"
#include "features/l10n/system_locale.h"
#include "platform/shell/app.h"
#include "service/remote_config/signed_texts.h"
#include "zodovud/config/models.h"

namespace tw::features::l10n {

namespace asio = boost::asio;
namespace kv = service::kv_store;
namespace rc = service::remote_config;
using zodovud::config_change::ConfigChange;

asio::awaitable<Result<void>> l10n_storage_set_signature_etag(L10nStorage storage,
                                                              TranslationsDocumentKeys keys,
                                                              std::string etag) {
  co_return co_await kv::kv_store_set<std::string>(storage.table(),
                                                   std::string(keys.signature_etag_key), etag);
}

asio::awaitable<Result<void>> l10n_storage_refresh_remote_translations(
    service::http::HttpClient& client, L10nRefreshJob job) {
  const kv::KvTable& table = job.storage.table();
  TW_CO_ASSIGN_OR_RETURN(const bool stored,
                         co_await l10n_storage_has_translations(job.storage, job.keys));
  // A lost document is fetched in full: its ETag is not sent.
  std::optional<std::string> etag;
  if (stored) {
    TW_CO_ASSIGN_OR_RETURN(etag, co_await kv::kv_store_get<std::string>(
                                     table, std::string(job.keys.signature_etag_key)));
  }
  const std::string signature_url = job.url + ".signature";
  // With a stored copy a failed fetch keeps it in use.
  auto fall_back = [&](Error error, const nlohmann::json& extra) -> Result<void> {
    if (!stored) return fail(std::move(error));
    rc::remote_config_log_refresh_fallback(job.keys.config_name, error, extra);
    return Result<void>();
  };

  auto fetched = co_await rc::remote_config_fetch_signature(client, signature_url, etag);
  if (!fetched)
    co_return fall_back(std::move(fetched).error(),
                        nlohmann::json{{"signature_url", signature_url}});
  if (!*fetched) co_return Result<void>();
  std::string signature = std::move((*fetched)->signature);
  std::string new_etag = std::move((*fetched)->etag);

  if (stored) {
    TW_CO_ASSIGN_OR_RETURN(auto stored_signature, co_await kv::kv_store_get<std::string>(
                                                      table, std::string(job.keys.signature_key)));
    if (stored_signature == signature) {
      co_return co_await l10n_storage_set_signature_etag(job.storage, job.keys,
                                                         std::move(new_etag));
    }
  }

  auto document = co_await rc::remote_config_fetch_validated_json<CombinedTranslations>(
      client, signature, job.url, job.signing_key);
  if (!document)
    co_return fall_back(std::move(document).error(), nlohmann::json{{"config_url", job.url}});
  TW_CO_RETURN_IF_ERROR(co_await kv::kv_store_set(table, std::string(job.keys.key), *document));
  TW_CO_RETURN_IF_ERROR(
      co_await kv::kv_store_set(table, std::string(job.keys.signature_key), signature));
  TW_CO_RETURN_IF_ERROR(
      co_await l10n_storage_set_signature_etag(job.storage, job.keys, std::move(new_etag)));
  co_return Result<void>();
}

asio::awaitable<void> l10n_remote_translations_task(Localiser localiser) {
  const auto app = localiser.handles()->app.lock();
  if (!app) co_return;
  const LocaliserHandles& handles = *localiser.handles();
  const auto config = app->state<const zodovud::config::TarnwhistleConfig>();
  struct Document {
    TranslationsDocumentKeys keys;
    const std::string& url;
    const char* error_key;
  };
  const Document documents[] = {
      {kBackendTranslationsKeys, config->l10n.remote_translations_combined_rust_url,
       kRemoteRustTranslationsErrorKey},
      {kFrontendTranslationsKeys, config->l10n.remote_translations_combined_react_url,
       kRemoteReactTranslationsErrorKey},
  };
  for (const Document& document : documents) {
    Result<void> refreshed = fail("l10n-http-client-unavailable");
    if (handles.http) {
      L10nRefreshJob job{handles.storage, document.keys, document.url,
                         config->remote_configs_signing_public_key};
      refreshed = co_await l10n_storage_refresh_remote_translations(*handles.http, std::move(job));
    }
    if (!refreshed) {
      analytics::report_non_fatal_error(document.error_key, refreshed.error(),
                                        nlohmann::json{{"remote_url", document.url}});
    }
  }
  co_await l10n_select_system_locale(localiser);
  if (auto refreshed = co_await l10n_refresh_active_bundle(localiser); !refreshed) {
    analytics::report_non_fatal_error(kBackgroundTaskFailedKey, refreshed.error());
    co_return;
  }
  co_await l10n_emit_state_changed(localiser);
  zodovud::config_change::config_change_mediator_notify(handles.mediator,
                                                        ConfigChange::TranslationsUpdated);
  zodovud::config_change::config_change_mediator_notify(handles.mediator,
                                                        ConfigChange::LocaleChanged);
}

}  // namespace tw::features::l10n
