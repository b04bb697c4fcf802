// Following the session's language until the user picks one.
//
// The selection takes the session's preferred language (platform/locale), tries it against the
// available locales from the most specific form to the bare language (sr-Latn-RS, sr-Latn, sr)
// and records the first match as "selected_locale" with "selected_locale_manually_set" false. It
// writes nothing when the user chose (flag true), when a locale is stored without a flag, when the
// session names no language or when none of its forms is available. It holds the localiser's
// locale-settings lock from reading the flag to the last write, so a choice the user makes
// meanwhile lands after it and stands. Store failures are reported; it never fails its caller.
//
//   co_await l10n_select_system_locale(localiser);
//   TW_CO_RETURN_IF_ERROR(co_await l10n_refresh_active_bundle(localiser));
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "features/l10n/localiser.h"

namespace tw::features::l10n {

inline constexpr char kSelectSystemLocaleStoreErrorKey[] = "l10n-select-system-locale-store-error";
inline constexpr char kSelectSystemLocaleFlagStoreErrorKey[] =
    "l10n-select-system-locale-manual-flag-store-error";

// The session's language, normalised; none when it names none.
std::optional<std::string> system_preferred_locale();

// The forms tried for a system locale, most specific first: the identifier, then without its
// variants, without its region, without its script, each only when that part was there; a text
// that is no identifier is tried as it normalises.
std::vector<std::string> system_locale_candidates(std::string_view system_locale);

boost::asio::awaitable<void> l10n_select_system_locale(Localiser localiser);
// The same with `after_flag_read` awaited right after the flag was read, inside the locked
// section (tests hold the selection there).
boost::asio::awaitable<void> l10n_select_system_locale(
    Localiser localiser, std::function<boost::asio::awaitable<void>()> after_flag_read);

}  // namespace tw::features::l10n
