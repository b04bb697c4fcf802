// The translation documents published on the content server, brought up to date once per start.
//
// A document is revalidated through its detached signature (the document's address +
// ".signature"): with the stored ETag while the document is stored, so an unchanged file costs
// one 304; an unchanged signature only rewrites the ETag; a changed one downloads the document,
// checks the signature over its exact bytes and stores it (written anew, compact), then the
// signature, then the ETag. A failed refresh keeps a stored copy and reports the fallback
// ("remote-config-refresh-fallback-error"); without a stored copy it fails.
//
// The task refreshes both documents one after the other, then lets the session's language choose
// again, refreshes the active bundle, tells the web views and announces `TranslationsUpdated` and
// `LocaleChanged`, whatever the two refreshes gave.
//
//   L10nRefreshJob job{storage, kBackendTranslationsKeys, rust_url, signing_key_pem};
//   TW_CO_RETURN_IF_ERROR(
//       co_await l10n_storage_refresh_remote_translations(client, std::move(job)));
#pragma once

#include <string>

#include <boost/asio/awaitable.hpp>

#include "features/l10n/localiser.h"
#include "features/l10n/storage.h"
#include "service/http/http_client.h"
#include "utils/error.h"

namespace tw::features::l10n {

inline constexpr char kRemoteRustTranslationsErrorKey[] =
    "l10n-initialise-remote-rust-translations-error";
inline constexpr char kRemoteReactTranslationsErrorKey[] =
    "l10n-initialise-remote-react-translations-error";
inline constexpr char kBackgroundTaskFailedKey[] = "l10n-initialisation-background-task-failed";

struct L10nRefreshJob {
  L10nStorage storage;
  TranslationsDocumentKeys keys;
  std::string url;
  std::string signing_key;
};

boost::asio::awaitable<Result<void>> l10n_storage_refresh_remote_translations(
    service::http::HttpClient& client, L10nRefreshJob job);

boost::asio::awaitable<Result<void>> l10n_storage_set_signature_etag(L10nStorage storage,
                                                                     TranslationsDocumentKeys keys,
                                                                     std::string etag);

// Reports its failures; nothing waits for it.
boost::asio::awaitable<void> l10n_remote_translations_task(Localiser localiser);

}  // namespace tw::features::l10n
