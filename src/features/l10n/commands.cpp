#include "features/l10n/commands.h"

#include <utility>

#include "features/analytics/locale_identity.h"
#include "features/l10n/initialise.h"
#include "features/l10n/locales.h"
#include "features/l10n/steps.h"
#include "features/usersettings/storage.h"
#include "platform/shell/app.h"

namespace tw::features::l10n {

namespace asio = boost::asio;
namespace settings_store = usersettings::storage;

namespace {

FrontendBootstrapPayload bootstrap_payload(FrontendSnapshot snapshot, std::string default_locale) {
  return FrontendBootstrapPayload{
      .locale = std::move(snapshot.locale),
      .available_locales = std::move(snapshot.available_locales),
      .fallback_locale = std::move(default_locale),
      .fallback_ftl = std::move(snapshot.fallback_ftl),
      .active_ftl = std::move(snapshot.active_ftl),
  };
}

// Both settings of the user's choice, under the lock the automatic selection holds.
asio::awaitable<Result<void>> store_user_choice(const Localiser& localiser, std::string locale) {
  const LocaliserHandles& handles = *localiser.handles();
  if (!handles.user_settings) co_return fail("l10n-user-settings-unavailable");
  const settings_store::Storage& settings = *handles.user_settings;
  const auto guard = co_await handles.locale_settings_lock->lock();
  TW_CO_RETURN_IF_ERROR(
      co_await settings_store::usersettings_set_selected_locale(settings, std::move(locale)));
  TW_CO_RETURN_IF_ERROR(
      co_await settings_store::usersettings_set_selected_locale_manually_set(settings, true));
  co_return Result<void>();
}

// A localiser made for formatting alone reaches no store or application.
Result<void> check_bound(const Localiser& localiser) {
  if (!localiser.handles()) return fail("l10n-localiser-unbound");
  return Result<void>();
}

}  // namespace

asio::awaitable<Result<std::string>> feature_l10n_get_locale(std::shared_ptr<Localiser> localiser) {
  TW_CO_RETURN_IF_ERROR(check_bound(*localiser));
  co_return co_await l10n_get_locale(*localiser);
}

asio::awaitable<Result<StateChangedEvent>> feature_l10n_get_state(
    std::shared_ptr<Localiser> localiser) {
  TW_CO_RETURN_IF_ERROR(check_bound(*localiser));
  co_return co_await l10n_get_state(*localiser);
}

asio::awaitable<Result<StateChangedEvent>> feature_l10n_set_locale(
    std::string locale, std::shared_ptr<Localiser> localiser,
    std::shared_ptr<platform::shell::App> app) {
  TW_CO_RETURN_IF_ERROR(check_bound(*localiser));
  std::string normalised = normalise_locale_or_default(*app, locale);
  TW_CO_RETURN_IF_ERROR(co_await store_user_choice(*localiser, std::move(normalised)));
  TW_CO_RETURN_IF_ERROR(co_await l10n_refresh_active_bundle(*localiser));
  co_await l10n_emit_state_changed(*localiser);
  zodovud::config_change::config_change_mediator_notify(
      localiser->handles()->mediator, zodovud::config_change::ConfigChange::LocaleChanged);
  analytics::analytics_identify_on_locale_change(*app);
  co_return co_await l10n_get_state(*localiser);
}

asio::awaitable<Result<FrontendBootstrapPayload>> feature_l10n_get_frontend_bootstrap(
    std::shared_ptr<Localiser> localiser) {
  TW_CO_RETURN_IF_ERROR(check_bound(*localiser));
  const auto app = localiser->handles()->app.lock();
  if (!app) co_return fail("l10n-application-gone");
  if (auto snapshot = l10n_runtime_frontend_snapshot(*localiser->runtime()))
    co_return bootstrap_payload(std::move(*snapshot), config_default_locale(*app));

  TW_CO_RETURN_IF_ERROR(co_await l10n_store_embedded_frontend_fallback(*localiser),
                        kBootstrapRebuildFallbackKey);
  TW_CO_RETURN_IF_ERROR(co_await l10n_refresh_active_bundle(*localiser), kBootstrapRefreshKey);
  co_await l10n_emit_state_changed(*localiser);
  const std::string default_locale = config_default_locale(*app);
  auto recovered = l10n_runtime_frontend_snapshot(*localiser->runtime());
  if (!recovered)
    co_return fail(std::string(kBootstrapMissingAfterRecoveryKey) + " locale=" + default_locale);
  co_return bootstrap_payload(std::move(*recovered), default_locale);
}

}  // namespace tw::features::l10n
