/*
 * Turns the session's language into a stored locale choice. Both public entry points run one
 * locked coroutine, which looks at the manual flag first and at the stored locale only when that
 * flag is absent. It then walks the fallback forms of the session's language and stores the first
 * one found among the available locales. The locale and the flag are two separate writes, so one
 * can land while the other fails.
 */
#include "features/l10n/system_locale.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "features/analytics/report.h"
#include "features/l10n/language_identifier.h"
#include "features/l10n/locales.h"
#include "features/usersettings/storage.h"
#include "platform/locale/session_locale.h"

namespace tw::features::l10n {

namespace asio = boost::asio;
namespace settings_store = usersettings::storage;

std::optional<std::string> system_preferred_locale() {
  auto session = platform::locale::session_preferred_locale();
  if (!session) return std::nullopt;
  return normalise_locale(*session);
}

std::vector<std::string> system_locale_candidates(std::string_view system_locale) {
  std::vector<std::string> candidates;
  // A text that does not parse has no parts to strip, so it yields at most one candidate, and an
  // empty list when it does not normalise either.
  auto id = parse_language_identifier(system_locale);
  if (!id) {
    if (auto normalised = normalise_locale(system_locale)) candidates.push_back(*normalised);
    return candidates;
  }
  candidates.push_back(id->to_string());
  // The same identifier is stripped in place, so each form also lacks what was dropped before it:
  // de-CH-1996 gives de-CH-1996, de-CH, de. Skipping empty parts keeps the same form from being
  // listed twice.
  if (!id->variants.empty()) {
    id->variants.clear();
    candidates.push_back(id->to_string());
  }
  if (!id->region.empty()) {
    id->region.clear();
    candidates.push_back(id->to_string());
  }
  if (!id->script.empty()) {
    id->script.clear();
    candidates.push_back(id->to_string());
  }
  return candidates;
}

namespace {

asio::awaitable<void> select_system_locale(
    Localiser localiser, const std::function<asio::awaitable<void>()>* after_flag_read) {
  const LocaliserHandles& handles = *localiser.handles();
  if (!handles.user_settings) co_return;
  const settings_store::Storage& settings = *handles.user_settings;
  const auto guard = co_await handles.locale_settings_lock->lock();

  // An unreadable flag or locale counts as absent.
  auto flag = co_await settings_store::usersettings_get_selected_locale_manually_set(settings);
  if (after_flag_read) co_await (*after_flag_read)();
  const std::optional<bool> manual = flag ? *flag : std::nullopt;
  if (manual == true) co_return;
  // A false flag skips this check, so an earlier automatic choice is reconsidered: with false and
  // "de" stored, a fr_FR session ends at "fr" when French is available.
  if (!manual) {
    auto stored = co_await settings_store::usersettings_get_selected_locale(settings);
    if (stored && *stored) co_return;
  }

  const auto system = system_preferred_locale();
  if (!system) co_return;
  const auto available = co_await l10n_get_available_locales(localiser);
  std::optional<std::string> chosen;
  for (auto& candidate : system_locale_candidates(*system)) {
    if (std::find(available.begin(), available.end(), candidate) != available.end()) {
      chosen = std::move(candidate);
      break;
    }
  }
  if (!chosen) co_return;

  if (auto written = co_await settings_store::usersettings_set_selected_locale(settings, *chosen);
      !written) {
    analytics::report_non_fatal_error(kSelectSystemLocaleStoreErrorKey, written.error(),
                                      nlohmann::json{{"locale", *chosen}});
  }
  // Attempted even after the locale write failed, and reported under its own key.
  if (auto written =
          co_await settings_store::usersettings_set_selected_locale_manually_set(settings, false);
      !written) {
    analytics::report_non_fatal_error(kSelectSystemLocaleFlagStoreErrorKey, written.error(),
                                      nlohmann::json::object());
  }
}

}  // namespace

asio::awaitable<void> l10n_select_system_locale(Localiser localiser) {
  co_await select_system_locale(std::move(localiser), nullptr);
}

asio::awaitable<void> l10n_select_system_locale(
    Localiser localiser, std::function<asio::awaitable<void>()> after_flag_read) {
  // The pointer refers to this coroutine's own parameter, which lives in its frame until the
  // awaited call finishes. Starting the inner coroutine without awaiting it would leave the
  // pointer dangling.
  co_await select_system_locale(std::move(localiser), &after_flag_read);
}

}  // namespace tw::features::l10n
