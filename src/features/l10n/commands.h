// The front end's localisation commands: reading the state and the locale, choosing a locale,
// and the bootstrap that hands over everything the front end builds its own bundles from.
//
// Choosing a locale stores it (normalised, also when no translations exist for it) with the
// flag that the user chose it, refreshes the active bundle, tells the web views, announces
// `LocaleChanged` and starts the analytics identity update, then answers the new state; a store
// or refresh failure ends it before the event. The bootstrap answers from the stored snapshot
// and, when none was stored yet, rebuilds it from the shipped front-end file first.
//
//   auto state = co_await feature_l10n_set_locale("de", localiser, app);   // {"de", [...]}
//   auto payload = co_await feature_l10n_get_frontend_bootstrap(localiser);
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "features/l10n/localiser.h"
#include "features/l10n/refresh.h"
#include "utils/error.h"
#include "utils/wire/wire.h"

namespace tw::features::l10n {

inline constexpr char kBootstrapRebuildFallbackKey[] =
    "l10n-get-frontend-bootstrap-rebuild-embedded-fallback";
inline constexpr char kBootstrapRefreshKey[] = "l10n-get-frontend-bootstrap-refresh-runtime-state";
inline constexpr char kBootstrapMissingAfterRecoveryKey[] =
    "l10n-frontend-bootstrap-missing-after-recovery";

struct FrontendBootstrapPayload {
  std::string locale;
  std::vector<std::string> available_locales;
  std::string fallback_locale;
  std::string fallback_ftl;
  std::optional<std::string> active_ftl;
};
constexpr auto wire_description(wire::For<FrontendBootstrapPayload>) {
  using namespace wire;
  using P = FrontendBootstrapPayload;
  return record("FrontendBootstrapPayload", field("locale", &P::locale),
                field("availableLocales", &P::available_locales),
                field("fallbackLocale", &P::fallback_locale),
                field("fallbackFtl", &P::fallback_ftl), field("activeFtl", &P::active_ftl));
}

boost::asio::awaitable<Result<std::string>> feature_l10n_get_locale(
    std::shared_ptr<Localiser> localiser);
boost::asio::awaitable<Result<StateChangedEvent>> feature_l10n_get_state(
    std::shared_ptr<Localiser> localiser);
boost::asio::awaitable<Result<StateChangedEvent>> feature_l10n_set_locale(
    std::string locale, std::shared_ptr<Localiser> localiser,
    std::shared_ptr<platform::shell::App> app);
boost::asio::awaitable<Result<FrontendBootstrapPayload>> feature_l10n_get_frontend_bootstrap(
    std::shared_ptr<Localiser> localiser);

}  // namespace tw::features::l10n
