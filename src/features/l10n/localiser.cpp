#include "features/l10n/localiser.h"

#include <nlohmann/json.hpp>

#include <utility>

#include "features/analytics/report.h"
#include "features/l10n/steps.h"

namespace tw::features::l10n {

Localiser::Localiser() : runtime_(std::make_shared<L10nRuntime>()) {}

Localiser::Localiser(std::weak_ptr<platform::shell::App> app, L10nStorage storage,
                     std::shared_ptr<const usersettings::storage::Storage> user_settings,
                     zodovud::config_change::Mediator mediator, std::shared_ptr<L10nSteps> steps,
                     std::shared_ptr<service::http::HttpClient> http)
    : handles_(std::make_shared<const LocaliserHandles>(LocaliserHandles{
          .app = std::move(app),
          .storage = std::move(storage),
          .user_settings = std::move(user_settings),
          .mediator = std::move(mediator),
          .steps = steps ? std::move(steps) : std::make_shared<DefaultL10nSteps>(),
          .http = std::move(http),
          .locale_settings_lock = std::make_shared<service::sql::AsyncMutex>(),
      })),
      runtime_(std::make_shared<L10nRuntime>()) {}

BundlePtr l10n_lock_bundle_slot(const BundleSlot& slot) {
  std::lock_guard lock(slot.mutex);
  return slot.bundle;
}

void l10n_set_bundle_slot(BundleSlot& slot, BundlePtr bundle) {
  {
    std::lock_guard lock(slot.mutex);
    std::swap(slot.bundle, bundle);
  }
  // `bundle` now holds the previous one, released here outside the lock.
}

void l10n_set_frontend_snapshot(L10nRuntime& runtime, FrontendSnapshot snapshot) {
  std::optional<FrontendSnapshot> previous(std::move(snapshot));
  {
    std::lock_guard lock(runtime.frontend_snapshot.mutex);
    std::swap(runtime.frontend_snapshot.snapshot, previous);
  }
}

std::optional<FrontendSnapshot> l10n_runtime_frontend_snapshot(const L10nRuntime& runtime) {
  std::lock_guard lock(runtime.frontend_snapshot.mutex);
  return runtime.frontend_snapshot.snapshot;
}

std::optional<std::string> l10n_format_in_bundle(const BundlePtr& bundle, std::string_view key,
                                                 const FluentArgs* args) {
  if (!bundle) return std::nullopt;
  std::vector<std::string> errors;
  auto text = bundle->format(key, args, errors);
  if (text && !errors.empty()) {
    std::string listed;
    for (const auto& e : errors)
      listed += (listed.empty() ? "" : ", ") + e;
    nlohmann::json names = nlohmann::json::array();
    if (args)
      for (const auto& arg : *args)
        names.push_back(arg.name);
    analytics::report_non_fatal_error(
        kFormatPatternErrorKey, Error("format-errors [" + listed + "]"),
        nlohmann::json{{"key", key}, {"arg_names", std::move(names)}});
  }
  return text;
}

std::string localiser_format_with_args(const Localiser& localiser, std::string_view key,
                                       const FluentArgs* args) {
  const L10nRuntime& runtime = *localiser.runtime();
  const BundlePtr fallback = l10n_lock_bundle_slot(runtime.fallback_bundle);
  const BundlePtr active = l10n_lock_bundle_slot(runtime.active_bundle);
  if (!fallback && !active) return std::string(key);
  if (runtime.active_bundle_enabled.load()) {
    if (auto text = l10n_format_in_bundle(active, key, args)) return std::move(*text);
  }
  if (auto text = l10n_format_in_bundle(fallback, key, args)) return std::move(*text);
  return std::string(key);
}

std::string localiser_format_with_args(const Localiser& localiser, std::string_view key,
                                       const FluentArgs& args) {
  return localiser_format_with_args(localiser, key, &args);
}

std::string localiser_format(const Localiser& localiser, std::string_view key) {
  return localiser_format_with_args(localiser, key, nullptr);
}

}  // namespace tw::features::l10n
