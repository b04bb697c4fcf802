// Test support: a shared-data sync that only counts its calls, and lets a test wait for a count.
//
//   auto sync = std::make_shared<CountingPresetsSync>();
//   ASSERT_TRUE(sync->wait_for(2));   // two calls have ended
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

#include "features/shareddata/presets_sync.h"

namespace tw::features::shareddata {

class CountingPresetsSync final : public PresetsSync {
 public:
  boost::asio::awaitable<void> shared_data_sync_presets() override {
    {
      std::lock_guard lock(mutex_);
      ++calls_;
    }
    changed_.notify_all();
    co_return;
  }
  std::size_t calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  // False when `count` calls have not ended within `timeout`.
  bool wait_for(std::size_t count,
                std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return calls_ >= count; });
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::size_t calls_ = 0;
};

}  // namespace tw::features::shareddata
