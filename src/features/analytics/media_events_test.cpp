/*
 * Checks the hand-over with a recording, a throwing and the default sink, each given a null
 * application.
 */
#include "features/analytics/media_events.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace tw::features::analytics {
namespace {

struct ThrowingSink final : EventSink {
  void submit(const std::shared_ptr<platform::shell::App>&, Event) override {
    throw std::runtime_error("sink failed");
  }
};

TEST(TrackEvent, TheInstalledSinkGetsTheEventAndAFailingSinkIsHarmless) {
  {
    ScopedRecordingEvents events;
    analytics_track_event_in_background(nullptr, MediaFilesExecutionFinish{.duration_millis = 7});
    ASSERT_EQ(events.events().size(), 1u);
    const auto finish = std::get<MediaFilesExecutionFinish>(events.events()[0]);
    EXPECT_EQ(finish.duration_millis, 7u);
    EXPECT_EQ(analytics_event_kind(events.events()[0]),
              AnalyticsEventKind::kMediaFilesExecutionFinish);
  }
  // The recorder's scope has ended and its destructor has put the default back, so this sink
  // replaces the default.
  install_event_sink(std::make_shared<ThrowingSink>());
  EXPECT_NO_THROW(analytics_track_event_in_background(nullptr, MediaFilesAdd{}));
  // Null removes the throwing sink, so the next call runs the default one and later tests don't
  // inherit the failure.
  install_event_sink(nullptr);
  EXPECT_NO_THROW(analytics_track_event_in_background(nullptr, MediaFilesAdd{}));
}

}  // namespace
}  // namespace tw::features::analytics
