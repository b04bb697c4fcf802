// Test support: a media-presets analytics case that counts its calls and, on each call, runs an
// optional probe, so that a test can see what had already happened when the report was made.
//
//   auto analytics = std::make_shared<RecordingMediaPresetsCase>();
//   analytics->on_call([&] { events_seen.push_back(app->emitted().size()); });
//   app->manage(std::shared_ptr<MediaPresetsAnalyticsCase>(analytics));
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <utility>

#include "features/analytics/media_presets_case.h"

namespace tw::features::analytics {

class RecordingMediaPresetsCase final : public MediaPresetsAnalyticsCase {
 public:
  boost::asio::awaitable<void> analytics_media_presets_processing_settings() override {
    std::function<void()> probe;
    {
      std::lock_guard lock(mutex_);
      ++calls_;
      probe = probe_;
    }
    if (probe) probe();
    co_return;
  }
  std::size_t calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  void on_call(std::function<void()> probe) {
    std::lock_guard lock(mutex_);
    probe_ = std::move(probe);
  }

 private:
  mutable std::mutex mutex_;
  std::size_t calls_ = 0;
  std::function<void()> probe_;
};

}  // namespace tw::features::analytics
