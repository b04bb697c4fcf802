// The localiser's start-up, awaited once by the initialisation task: it creates the translation
// table, compiles the default locale's back-end file shipped beside the program into the fallback
// bundle, stores the first front-end snapshot from the front-end file, lets the system's language
// choose the locale, refreshes the active bundle, sends "l10n-state-changed", announces
// `TranslationsUpdated` through the mediator and starts the remote-translation task.
//
// The shipped files are "resources/translations/rust/{locale}.ftl" and
// "resources/translations/react/{locale}.ftl" in the resource folder, read as UTF-8 text on the
// blocking pool. A back-end file that cannot be resolved, read or compiled is reported
// ("l10n-embedded-fallback-load-error") and the start-up goes on without a fallback bundle. The
// table's creation ("l10n-store-init-table"), the front-end file (reported as
// "l10n-embedded-fallback-react-load-error") and the refresh end it with their error, and nothing
// after them runs.
//
//   if (auto r = co_await l10n_initialise(app); !r)
//     report_non_fatal_error("init-app-failed-localiser-initialisation", r.error());
#pragma once

#include <memory>

#include <boost/asio/awaitable.hpp>

#include "features/l10n/localiser.h"
#include "utils/error.h"

namespace tw::features::l10n {

inline constexpr char kStoreInitTableKey[] = "l10n-store-init-table";
inline constexpr char kEmbeddedFallbackLoadErrorKey[] = "l10n-embedded-fallback-load-error";
inline constexpr char kEmbeddedFallbackReactLoadErrorKey[] =
    "l10n-embedded-fallback-react-load-error";

// Looks up the registered `Localiser` and brings it into use.
boost::asio::awaitable<Result<void>> l10n_initialise(std::shared_ptr<platform::shell::App> app);

// Stores a fresh snapshot from the default locale's front-end file: that locale alone available,
// the file's text as the fallback document, no active document. A file that cannot be resolved
// or read fails with "l10n-embedded-frontend-snapshot-read-fallback locale={locale}" and leaves
// the runtime as it was.
boost::asio::awaitable<Result<void>> l10n_store_embedded_frontend_fallback(Localiser localiser);

}  // namespace tw::features::l10n
