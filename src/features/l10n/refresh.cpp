/*
 * Moves the runtime to the selected locale in two phases: everything is first read and compiled
 * into locals, then the bundle slot, its flag and the snapshot are written with no suspension in
 * between. Each early failure lies before the first write and so leaves the runtime untouched. The
 * state event is built from the snapshot that a refresh stores, which is why it is to be emitted
 * after the refresh.
 */
#include "features/l10n/refresh.h"

#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include "features/analytics/report.h"
#include "features/l10n/locales.h"
#include "features/l10n/steps.h"
#include "platform/shell/app.h"

namespace tw::features::l10n {

namespace asio = boost::asio;

asio::awaitable<Result<void>> l10n_refresh_active_bundle(Localiser localiser) {
  // The locked pointer is held across every suspension below, so the application cannot go away
  // halfway through.
  const auto app = localiser.handles()->app.lock();
  if (!app) co_return fail("l10n-application-gone");
  const std::string default_locale = config_default_locale(*app);
  const L10nStorage& storage = localiser.handles()->storage;

  auto available = co_await l10n_get_available_locales(localiser);
  const std::string locale = co_await l10n_get_selected_locale_setting(localiser, available);
  const nlohmann::json selected{{"selected_locale", locale}};
  const nlohmann::json for_locale{{"locale", locale}};
  // The default locale's texts come from the fallback, so for it neither stored document is
  // loaded, only checked for presence.
  const bool is_default = locale == default_locale;

  bool backend_present = false;
  // A failed check counts as no document: the refresh goes on and later stores the flag as false.
  if (auto has = co_await l10n_storage_has_translations(storage, kBackendTranslationsKeys)) {
    backend_present = *has;
  } else {
    analytics::report_non_fatal_error(kHasRustTranslationsErrorKey, has.error(), selected);
  }
  // Stays null for the default locale, a locale missing from the document, a failed load or a
  // failed compile.
  BundlePtr candidate;
  if (backend_present && !is_default) {
    auto document = co_await l10n_storage_get_translations(storage, kBackendTranslationsKeys);
    if (!document) {
      analytics::report_non_fatal_error(kRemoteBundleLoadErrorKey, document.error(), for_locale);
    } else if (auto it = document->locales.find(locale); it != document->locales.end()) {
      auto bundle = l10n_compile_bundle(localiser, locale, it->second);
      if (bundle) {
        candidate = std::move(*bundle);
      } else {
        analytics::report_non_fatal_error(kRemoteBundleCompileErrorKey, bundle.error(), for_locale);
      }
    }
  }

  std::optional<std::string> active_ftl;
  auto has_frontend = co_await l10n_storage_has_translations(storage, kFrontendTranslationsKeys);
  if (!has_frontend) {
    analytics::report_non_fatal_error(kHasReactTranslationsErrorKey, has_frontend.error(),
                                      selected);
  } else if (*has_frontend && !is_default) {
    // Unlike a back-end load failure, this one ends the refresh. The candidate compiled above is
    // dropped with the frame.
    TW_CO_ASSIGN_OR_RETURN(
        auto document, co_await l10n_storage_get_translations(storage, kFrontendTranslationsKeys));
    if (auto it = document.locales.find(locale); it != document.locales.end())
      active_ftl = std::move(it->second);
  }

  // Nothing from here on suspends. The previous snapshot is read only now because its fallback
  // text has to be carried into the new one; without it there is nothing to fall back to.
  L10nRuntime& runtime = *localiser.runtime();
  auto previous = l10n_runtime_frontend_snapshot(runtime);
  if (!previous) co_return fail(kFallbackReactTranslationMissingKey);
  // A null candidate is stored as well, which releases the bundle of the locale that was active
  // before.
  l10n_set_bundle_slot(runtime.active_bundle, std::move(candidate));
  // The flag tells whether a back-end document exists, not whether the slot is filled: with "en"
  // selected and a German document stored, the slot is empty and the flag true.
  runtime.active_bundle_enabled.store(backend_present);
  FrontendSnapshot snapshot{
      .locale = locale,
      .available_locales = std::move(available),
      .fallback_ftl = std::move(previous->fallback_ftl),
      .active_ftl = std::move(active_ftl),
  };
  l10n_set_frontend_snapshot(runtime, std::move(snapshot));
  co_return Result<void>();
}

asio::awaitable<StateChangedEvent> l10n_get_state(Localiser localiser) {
  // With a snapshot the answer needs no storage access and matches what the last refresh stored,
  // even if the setting has changed since.
  if (auto snapshot = l10n_runtime_frontend_snapshot(*localiser.runtime())) {
    co_return StateChangedEvent{std::move(snapshot->locale),
                                std::move(snapshot->available_locales)};
  }
  auto available = co_await l10n_get_available_locales(localiser);
  std::string locale = co_await l10n_get_selected_locale_setting(localiser, available);
  co_return StateChangedEvent{std::move(locale), std::move(available)};
}

asio::awaitable<void> l10n_emit_state_changed(Localiser localiser) {
  const auto app = localiser.handles()->app.lock();
  if (!app) co_return;
  const StateChangedEvent state = co_await l10n_get_state(localiser);
  // Going through the wire description gives the payload its published member names, such as
  // availableLocales for available_locales.
  auto payload = nlohmann::json::parse(wire::write_json(state));
  if (auto sent = app->emit(kStateChangedEvent, std::move(payload)); !sent) {
    analytics::report_non_fatal_error(kEmitStateChangedErrorKey,
                                      Error("emit-failed " + sent.error().full_text()),
                                      nlohmann::json::object());
  }
}

}  // namespace tw::features::l10n
