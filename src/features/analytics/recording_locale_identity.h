// Test support: a locale-change identity that counts its starts and runs an optional probe on
// each, so that a test can see what had already happened when the update was started.
//
//   auto identity = std::make_shared<RecordingLocaleChangeIdentity>();
//   app->manage(std::shared_ptr<LocaleChangeIdentity>(identity));
//   identity->starts();   // 1 after one language change
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <utility>

#include "features/analytics/locale_identity.h"

namespace tw::features::analytics {

class RecordingLocaleChangeIdentity final : public LocaleChangeIdentity {
 public:
  void identify_on_locale_change() override {
    std::function<void()> probe;
    {
      std::lock_guard lock(mutex_);
      ++starts_;
      probe = probe_;
    }
    if (probe) probe();
  }
  std::size_t starts() const {
    std::lock_guard lock(mutex_);
    return starts_;
  }
  void on_start(std::function<void()> probe) {
    std::lock_guard lock(mutex_);
    probe_ = std::move(probe);
  }

 private:
  mutable std::mutex mutex_;
  std::size_t starts_ = 0;
  std::function<void()> probe_;
};

}  // namespace tw::features::analytics
