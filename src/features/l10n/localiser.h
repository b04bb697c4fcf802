// The back end's localisation service: every text the program shows itself is formatted from a
// message key through the one `Localiser` of the process, registered as application state.
//
// The localiser holds two message bundles in a runtime that every copy shares: the fallback
// bundle of the default locale, filled once at start (`l10n_initialise`), and the active bundle
// of the user's locale, consulted only while `active_bundle_enabled` is set. A text comes from the
// active bundle, else the fallback bundle, else it is the key itself; so before any bundle is
// loaded, and for a key no bundle holds, the key is the text. Each slot is behind its own lock,
// held only to copy the reference out or to swap it; formatting runs outside it, so a bundle
// replaced while a call formats stays alive until that call is done. The runtime also keeps the
// front end's translation state (`FrontendSnapshot`), which the back end hands over unparsed.
//
//   Localiser localiser(app, storage, user_settings, mediator);   // all slots empty
//   localiser_format(localiser, "app_window_title_main");         // "app_window_title_main"
//   l10n_set_bundle_slot(localiser.runtime()->fallback_bundle, bundle);
//   localiser_format(localiser, "app_window_title_main");         // the bundle's text
//   localiser_format_with_args(localiser, "files", FluentArgs{{"count", 3.0}});
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "features/l10n/fluent/bundle.h"
#include "features/l10n/storage.h"
#include "service/http/http_client.h"
#include "service/sql/async_once_cell.h"
#include "zodovud/config_change/config_change.h"

namespace tw::platform::shell {
class App;
}
namespace tw::features::usersettings::storage {
class Storage;
}

namespace tw::features::l10n {

using fluent::FluentArgs;

// The messages of one locale, formatted from several threads at once.
class MessageBundle {
 public:
  virtual ~MessageBundle() = default;
  // The text of the message `key` with `args` (null for none), or none when the bundle holds no
  // such message (or one without a value). Problems met while formatting go to `errors`; the
  // text is still the answer.
  virtual std::optional<std::string> format(std::string_view key, const FluentArgs* args,
                                            std::vector<std::string>& errors) const = 0;
};
using BundlePtr = std::shared_ptr<const MessageBundle>;

struct BundleSlot {
  mutable std::mutex mutex;
  BundlePtr bundle;
};

// The front end's translation state: the locale it works in, the locales it may offer, the
// default locale's front-end document and the active locale's, when that is another one.
struct FrontendSnapshot {
  std::string locale;
  std::vector<std::string> available_locales;
  std::string fallback_ftl;
  std::optional<std::string> active_ftl;
  friend bool operator==(const FrontendSnapshot&, const FrontendSnapshot&) = default;
};

struct L10nRuntime {
  BundleSlot fallback_bundle;
  BundleSlot active_bundle;
  struct {
    mutable std::mutex mutex;
    std::optional<FrontendSnapshot> snapshot;
  } frontend_snapshot;
  // Read after both references are taken, without a lock; a call that overlaps a refresh may pair
  // an old bundle with a new flag and still answers from one of them or with the key.
  std::atomic<bool> active_bundle_enabled{false};
};

class L10nSteps;

// What the localiser reaches beyond its runtime. The user-settings store is absent while the
// setup hook registers none; the HTTP client (the one the signed remote documents are fetched
// with) is absent for a localiser that fetches nothing.
struct LocaliserHandles {
  std::weak_ptr<platform::shell::App> app;
  L10nStorage storage;
  std::shared_ptr<const usersettings::storage::Storage> user_settings;
  zodovud::config_change::Mediator mediator;
  std::shared_ptr<L10nSteps> steps;
  std::shared_ptr<service::http::HttpClient> http;
  // Held by the automatic selection from reading the user's flag to writing both locale
  // settings, and by the user's choice over its two writes, so that a choice made meanwhile is
  // never overwritten. Never held across a refresh.
  std::shared_ptr<service::sql::AsyncMutex> locale_settings_lock;
};

class Localiser {
 public:
  // A localiser for formatting alone, bound to no application or store (tests of the features
  // that format).
  Localiser();
  // The service the setup hook registers; `steps` null takes the defaults (steps.h).
  Localiser(std::weak_ptr<platform::shell::App> app, L10nStorage storage,
            std::shared_ptr<const usersettings::storage::Storage> user_settings,
            zodovud::config_change::Mediator mediator, std::shared_ptr<L10nSteps> steps = nullptr,
            std::shared_ptr<service::http::HttpClient> http = nullptr);

  const std::shared_ptr<L10nRuntime>& runtime() const { return runtime_; }
  // Null for a localiser made for formatting alone.
  const LocaliserHandles* handles() const { return handles_.get(); }

 private:
  std::shared_ptr<const LocaliserHandles> handles_;
  std::shared_ptr<L10nRuntime> runtime_;
};

// A copy of the slot's reference, taken under its lock.
BundlePtr l10n_lock_bundle_slot(const BundleSlot& slot);
// Replaces the slot's bundle (nullptr empties it); the one it held is released outside the lock.
void l10n_set_bundle_slot(BundleSlot& slot, BundlePtr bundle);
void l10n_set_frontend_snapshot(L10nRuntime& runtime, FrontendSnapshot snapshot);
// A copy of the stored snapshot, or none.
std::optional<FrontendSnapshot> l10n_runtime_frontend_snapshot(const L10nRuntime& runtime);

inline constexpr char kFormatPatternErrorKey[] = "l10n-format-pattern-error";

// The text of `key` with `args` (null for none) in `bundle`, or none when there is no bundle or no
// such message. Formatting problems are reported once under "l10n-format-pattern-error" with the
// names of the arguments given, and the text is kept.
std::optional<std::string> l10n_format_in_bundle(const BundlePtr& bundle, std::string_view key,
                                                 const FluentArgs* args = nullptr);

// The text of `key` with `args`: from the active bundle while it is enabled, else from the
// fallback bundle, else the key itself. Never fails.
std::string localiser_format_with_args(const Localiser& localiser, std::string_view key,
                                       const FluentArgs* args);
std::string localiser_format_with_args(const Localiser& localiser, std::string_view key,
                                       const FluentArgs& args);
std::string localiser_format(const Localiser& localiser, std::string_view key);

}  // namespace tw::features::l10n
