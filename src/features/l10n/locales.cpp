#include "features/l10n/locales.h"

#include <algorithm>
#include <set>

#include <nlohmann/json.hpp>

#include "features/analytics/report.h"
#include "features/l10n/language_identifier.h"
#include "features/l10n/steps.h"
#include "features/usersettings/storage.h"
#include "platform/shell/app.h"
#include "utils/utf8.h"

namespace tw::features::l10n {

namespace asio = boost::asio;

namespace {

std::string default_locale_of(const Localiser& localiser) {
  const auto app = localiser.handles()->app.lock();
  return app ? config_default_locale(*app) : std::string();
}

// Adds the normalised member names of one stored document to `locales`.
asio::awaitable<void> add_document_locales(const Localiser& localiser,
                                           TranslationsDocumentKeys keys,
                                           const std::string& default_locale,
                                           std::string_view has_error_key,
                                           std::string_view get_error_key,
                                           std::set<std::string>& locales) {
  const L10nStorage& storage = localiser.handles()->storage;
  auto has = co_await l10n_storage_has_translations(storage, keys);
  if (!has) {
    analytics::report_non_fatal_error(has_error_key, has.error(), nlohmann::json::object());
    co_return;
  }
  if (!*has) co_return;
  auto document = co_await l10n_storage_get_translations(storage, keys);
  if (!document) {
    analytics::report_non_fatal_error(get_error_key, document.error(), nlohmann::json::object());
    co_return;
  }
  for (const auto& [name, text] : document->locales)
    locales.insert(normalise_locale(name).value_or(default_locale));
}

}  // namespace

std::optional<std::string> normalise_locale(std::string_view locale) {
  const std::string_view trimmed = trim_unicode_white_space(locale);
  if (trimmed.empty()) return std::nullopt;
  std::string dashed(trimmed);
  std::replace(dashed.begin(), dashed.end(), '_', '-');
  if (auto id = parse_language_identifier(dashed)) return id->to_string();
  return dashed;
}

std::string normalise_locale_or_default(const platform::shell::App& app, std::string_view locale) {
  if (auto normalised = normalise_locale(locale)) return std::move(*normalised);
  return config_default_locale(app);
}

asio::awaitable<std::vector<std::string>> l10n_get_available_locales(Localiser localiser) {
  const std::string default_locale = default_locale_of(localiser);
  std::set<std::string> locales{default_locale};
  co_await add_document_locales(localiser, kBackendTranslationsKeys, default_locale,
                                kHasAvailableRustLocalesErrorKey, kGetAvailableRustLocalesErrorKey,
                                locales);
  co_await add_document_locales(localiser, kFrontendTranslationsKeys, default_locale,
                                kHasAvailableReactLocalesErrorKey,
                                kGetAvailableReactLocalesErrorKey, locales);
  co_return std::vector<std::string>(locales.begin(), locales.end());
}

asio::awaitable<std::string> l10n_get_selected_locale_setting(Localiser localiser,
                                                              std::vector<std::string> available) {
  std::string candidate = default_locale_of(localiser);
  if (const auto& settings = localiser.handles()->user_settings) {
    auto stored = co_await usersettings::storage::usersettings_get_selected_locale(*settings);
    if (stored && *stored) {
      if (auto normalised = normalise_locale(**stored)) candidate = std::move(*normalised);
    }
  }
  if (std::find(available.begin(), available.end(), candidate) != available.end())
    co_return candidate;
  co_return default_locale_of(localiser);
}

asio::awaitable<std::string> l10n_get_locale(Localiser localiser) {
  if (auto snapshot = l10n_runtime_frontend_snapshot(*localiser.runtime()))
    co_return std::move(snapshot->locale);
  auto available = co_await l10n_get_available_locales(localiser);
  co_return co_await l10n_get_selected_locale_setting(localiser, std::move(available));
}

}  // namespace tw::features::l10n
