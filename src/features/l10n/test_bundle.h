// Test support: a message bundle of fixed texts that records every key it was asked for, so that
// tests can switch the localiser between languages and see which keys were formatted, and
// `use_active_bundle`, which puts a bundle in the active slot and enables it as a refresh would.
//
//   auto english = std::make_shared<TestBundle>(TestBundle::Texts{{"greeting", "Hello"}});
//   use_active_bundle(localiser, english);
//   english->asked();   // {"greeting"} after one format call
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "features/l10n/localiser.h"

namespace tw::features::l10n {

class TestBundle final : public MessageBundle {
 public:
  using Texts = std::map<std::string, std::string, std::less<>>;
  explicit TestBundle(Texts texts) : texts_(std::move(texts)) {}

  std::optional<std::string> format(std::string_view key, const FluentArgs*,
                                    std::vector<std::string>&) const override {
    std::lock_guard lock(mutex_);
    asked_.emplace_back(key);
    auto it = texts_.find(key);
    if (it == texts_.end()) return std::nullopt;
    return it->second;
  }
  std::vector<std::string> asked() const {
    std::lock_guard lock(mutex_);
    return asked_;
  }

 private:
  const Texts texts_;
  mutable std::mutex mutex_;
  mutable std::vector<std::string> asked_;
};

inline void use_active_bundle(const Localiser& localiser, BundlePtr bundle) {
  l10n_set_bundle_slot(localiser.runtime()->active_bundle, std::move(bundle));
  localiser.runtime()->active_bundle_enabled.store(true);
}

}  // namespace tw::features::l10n
