// Locale codes as the localisation compares them, the locales the stored translations offer and
// the user's choice among them.
//
// A code is normalised by trimming it, writing "_" as "-" and printing it canonically when it is a
// language identifier ("EN_us" is "en-US"); a code that is none keeps its "-" form ("pt_BR_x" is
// "pt-BR-x"). The default locale of the configuration is used as written.
//
//   normalise_locale(" zh_hant_tw ");                           // "zh-Hant-TW"
//   auto available = co_await l10n_get_available_locales(localiser);   // {"de", "en"}
//   co_await l10n_get_selected_locale_setting(localiser, available);    // "de" when chosen
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "features/l10n/localiser.h"

namespace tw::features::l10n {

inline constexpr char kHasAvailableRustLocalesErrorKey[] = "l10n-has-available-rust-locales-error";
inline constexpr char kGetAvailableRustLocalesErrorKey[] = "l10n-get-available-rust-locales-error";
inline constexpr char kHasAvailableReactLocalesErrorKey[] =
    "l10n-has-available-react-locales-error";
inline constexpr char kGetAvailableReactLocalesErrorKey[] =
    "l10n-get-available-react-locales-error";

// None for a blank text.
std::optional<std::string> normalise_locale(std::string_view locale);
std::string normalise_locale_or_default(const platform::shell::App& app, std::string_view locale);

// The default locale and every locale either stored document names, normalised (a blank name
// counts as the default locale), in ascending byte order. A document that cannot be tested or
// read is reported and adds nothing. Reads both documents on every call.
boost::asio::awaitable<std::vector<std::string>> l10n_get_available_locales(Localiser localiser);

// The user's "selected_locale", normalised, when it is one of `available`; otherwise the default
// locale. An unreadable, absent, non-text or blank setting is no choice, and is not reported.
boost::asio::awaitable<std::string> l10n_get_selected_locale_setting(
    Localiser localiser, std::vector<std::string> available);

// The locale in use: the stored snapshot's, else the selected locale among the available ones.
boost::asio::awaitable<std::string> l10n_get_locale(Localiser localiser);

}  // namespace tw::features::l10n
