// The media-presets analytics case: after a preset command changed the saved presets, it reports
// the processing settings and the presets objects of the preset that is selected at that moment
// as one presets-update analytics event.
//
// It never fails its caller and never waits for the event's delivery: whatever goes wrong is
// reported inside. The preset commands receive it as application state and await it only so
// that their answer comes after the report was handed over. This base class sends nothing; the
// analytics events feature derives the real case from it.
//
//   std::shared_ptr<MediaPresetsAnalyticsCase> analytics = app->state<MediaPresetsAnalyticsCase>();
//   co_await analytics->analytics_media_presets_processing_settings();
#pragma once

#include <boost/asio/awaitable.hpp>

namespace tw::features::analytics {

class MediaPresetsAnalyticsCase {
 public:
  virtual ~MediaPresetsAnalyticsCase() = default;
  virtual boost::asio::awaitable<void> analytics_media_presets_processing_settings() { co_return; }
};

}  // namespace tw::features::analytics
