// Bringing the localiser's runtime in line with the user's locale and the stored translations,
// and telling the web views.
//
// A refresh lists the available locales, resolves the active locale among them, compiles that
// locale's back-end text into the active bundle (none for the default locale, for a locale the
// back-end document lacks, or for a text that does not compile, which is reported), picks the
// locale's front-end text, and stores both with a new snapshot that keeps the previous one's
// fallback document. It takes no lock of its own: overlapping refreshes each write the slots
// whole, and the later write wins. It never sends the event itself; callers send it after.
//
//   TW_CO_RETURN_IF_ERROR(co_await l10n_refresh_active_bundle(localiser));
//   co_await l10n_emit_state_changed(localiser);   // "l10n-state-changed" to every web view
#pragma once

#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "features/l10n/localiser.h"
#include "utils/error.h"
#include "utils/wire/wire.h"

namespace tw::features::l10n {

inline constexpr char kHasRustTranslationsErrorKey[] = "l10n-has-rust-translations-error";
inline constexpr char kRemoteBundleLoadErrorKey[] = "l10n-remote-bundle-load-error";
inline constexpr char kRemoteBundleCompileErrorKey[] = "l10n-remote-bundle-compile-error";
inline constexpr char kHasReactTranslationsErrorKey[] = "l10n-has-react-translations-error";
inline constexpr char kFallbackReactTranslationMissingKey[] =
    "l10n-fallback-react-translation-missing";

// The localisation's state as the front end reads it: the payload of "l10n-state-changed".
struct StateChangedEvent {
  std::string locale;
  std::vector<std::string> available_locales;
  friend bool operator==(const StateChangedEvent&, const StateChangedEvent&) = default;
};
constexpr auto wire_description(wire::For<StateChangedEvent>) {
  using namespace wire;
  return record("StateChangedEvent", field("locale", &StateChangedEvent::locale),
                field("availableLocales", &StateChangedEvent::available_locales));
}

// Fails, changing nothing, when the front-end document cannot be read while a locale other than
// the default one is active, and with "l10n-fallback-react-translation-missing" when no snapshot
// was ever stored. Every other failure is reported and the refresh goes on without that part.
boost::asio::awaitable<Result<void>> l10n_refresh_active_bundle(Localiser localiser);

// The stored snapshot's locale and list, or, without a snapshot, the ones a refresh would choose.
boost::asio::awaitable<StateChangedEvent> l10n_get_state(Localiser localiser);

// Sends the state to every web view; a refused emit is reported as
// "l10n-emit-state-changed-error".
boost::asio::awaitable<void> l10n_emit_state_changed(Localiser localiser);

}  // namespace tw::features::l10n
