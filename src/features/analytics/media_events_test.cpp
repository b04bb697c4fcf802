#include "features/analytics/media_events.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace tw::features::analytics {
namespace {

using common::OutputFileNameParams;
using output_file_name_analytics::BuildFromPattern;
using output_file_name_analytics::SpecificName;

TEST(OutputFileNameTokens, CountsOccurrencesOfTheSevenTokensAndComparesWithTheDefault) {
  struct Case {
    OutputFileNameParams params;
    std::optional<std::string> default_pattern;
    OutputFileNameAnalytics expected;
  };
  const std::optional<std::string> def = "{input} {counter}";
  const Case cases[] = {
      {OutputFileNameParams::SpecificName{"x"}, def, SpecificName{true}},
      {OutputFileNameParams::BuildFromPattern{"{input} {counter}"}, def,
       BuildFromPattern{.uses_custom_output_pattern = false,
                        .uses_input_token = true,
                        .uses_counter_token = true,
                        .pattern_tokens_count = 2}},
      // "{time}" is not found inside "{timestamp}"; a token used twice counts twice.
      {OutputFileNameParams::BuildFromPattern{"{date}{date}-{timestamp}"}, def,
       BuildFromPattern{.uses_custom_output_pattern = true,
                        .uses_date_token = true,
                        .uses_timestamp_token = true,
                        .pattern_tokens_count = 3}},
      {OutputFileNameParams::BuildFromPattern{"{Input} {quality}{resolution} {other} {time}"}, def,
       BuildFromPattern{.uses_custom_output_pattern = true,
                        .uses_time_token = true,
                        .uses_quality_token = true,
                        .uses_resolution_token = true,
                        .pattern_tokens_count = 3}},
      {OutputFileNameParams::BuildFromPattern{""}, def,
       BuildFromPattern{.uses_custom_output_pattern = true}},
      // Without a default every pattern is custom.
      {OutputFileNameParams::BuildFromPattern{"{input} {counter}"}, std::nullopt,
       BuildFromPattern{.uses_custom_output_pattern = true,
                        .uses_input_token = true,
                        .uses_counter_token = true,
                        .pattern_tokens_count = 2}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(analytics_output_file_name_tokens(c.params, c.default_pattern), c.expected)
        << wire::write_json(c.params);
}

struct ThrowingSink final : EventSink {
  void submit(Event) override { throw std::runtime_error("sink failed"); }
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
  install_event_sink(std::make_shared<ThrowingSink>());
  EXPECT_NO_THROW(analytics_track_event_in_background(nullptr, MediaFilesAdd{}));
  install_event_sink(nullptr);
  EXPECT_NO_THROW(analytics_track_event_in_background(nullptr, MediaFilesAdd{}));
}

}  // namespace
}  // namespace tw::features::analytics
