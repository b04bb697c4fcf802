/*
 * Brings the stored translation documents up to date from their remote addresses and then carries
 * the result into the running application. The background task handles the back-end and front-end
 * documents in turn, then selects the system locale, refreshes the runtime, emits the state and
 * notifies the mediator. A document that cannot be refreshed is reported and the task goes on with
 * what is stored; a failed runtime refresh ends it before anyone is told.
 */
#include "features/l10n/remote.h"

#include <utility>

#include <nlohmann/json.hpp>

#include "features/analytics/report.h"
#include "features/l10n/refresh.h"
#include "features/l10n/system_locale.h"
#include "platform/shell/app.h"
#include "service/remote_config/signed_document_refresh.h"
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
  // A failed check ends the call before anything is fetched, because the shared refresh has to be
  // told whether a document is already stored.
  TW_CO_ASSIGN_OR_RETURN(const bool stored,
                         co_await l10n_storage_has_translations(job.storage, job.keys));
  // The signature's address is derived from the document's: a URL ending in "de.json" gives
  // "de.json.signature". The signing key is moved out of the job, which this call owns and does
  // not use again for it.
  rc::SignedDocumentRefresh refresh{
      .config_name = std::string(job.keys.config_name),
      .url = job.url,
      .signature_url = job.url + ".signature",
      .signing_key_pem = std::move(job.signing_key),
      .keys = {.document = std::string(job.keys.key),
               .signature = std::string(job.keys.signature_key),
               .signature_etag = std::string(job.keys.signature_etag_key)},
      .stored = stored};
  co_return co_await rc::remote_config_refresh_signed_document<CombinedTranslations>(
      &client, job.storage.table(), std::move(refresh));
}

asio::awaitable<void> l10n_remote_translations_task(Localiser localiser) {
  const auto app = localiser.handles()->app.lock();
  if (!app) co_return;
  const LocaliserHandles& handles = *localiser.handles();
  const auto config = app->state<const zodovud::config::TarnwhistleConfig>();
  // The url member is a reference into the configuration, so config has to stay in scope for as
  // long as the array is used.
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
    // Starts out as a failure, so that without an HTTP client each document is still reported
    // under its own key: two documents, two reports.
    Result<void> refreshed = fail("l10n-http-client-unavailable");
    if (handles.http) {
      L10nRefreshJob job{handles.storage, document.keys, document.url,
                         config->remote_configs_signing_public_key};
      refreshed = co_await l10n_storage_refresh_remote_translations(*handles.http, std::move(job));
    }
    // No early return here: a failure of the first document must not keep the second from being
    // refreshed.
    if (!refreshed) {
      analytics::report_non_fatal_error(document.error_key, refreshed.error(),
                                        nlohmann::json{{"remote_url", document.url}});
    }
  }
  // Comes after both documents have been handled and before the refresh, which reads the selected
  // locale and the stored documents anew.
  co_await l10n_select_system_locale(localiser);
  if (auto refreshed = co_await l10n_refresh_active_bundle(localiser); !refreshed) {
    analytics::report_non_fatal_error(kBackgroundTaskFailedKey, refreshed.error());
    // Leaving here skips the event and both notifications, so listeners are not told of a state
    // that was never stored.
    co_return;
  }
  co_await l10n_emit_state_changed(localiser);
  // Sent only once the runtime holds the new state, so whoever reacts by formatting a text gets
  // the new one. Both notifications go out after every successful refresh, even when neither
  // document could be fetched.
  zodovud::config_change::config_change_mediator_notify(handles.mediator,
                                                        ConfigChange::TranslationsUpdated);
  zodovud::config_change::config_change_mediator_notify(handles.mediator,
                                                        ConfigChange::LocaleChanged);
}

}  // namespace tw::features::l10n
