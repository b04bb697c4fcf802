// Test support: a message bundle of fixed texts that records every key it was asked for, so that
// tests can switch the localiser between languages and see which keys were formatted.
//
//   auto english = std::make_shared<TestBundle>(TestBundle::Texts{{"greeting", "Hello"}});
//   localiser.set_active_bundle(english);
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

  std::optional<std::string> format(std::string_view key) const override {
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

}  // namespace tw::features::l10n
