#include "features/analytics/cases/media_presets/media_presets.h"

#include <gtest/gtest.h>

#include "features/analytics/events/test_support.h"

#include "commands/command.h"
#include "commands/command_table.h"
#include "features/analytics/media_events.h"
#include "features/mediapresets/store_test_support.h"

namespace tw::features::analytics {
namespace {

using mediapresets::testing::StoreFixture;
using nlohmann::json;
using testing::member_names;

TEST(MediaPresetsSummaryTest, SummarisesEachOptionByItsKind) {
  struct Case {
    const char* name;
    json option;
    json summary;
  };
  auto flags = [](const char* type, bool custom, std::vector<std::string> keys) {
    return json{{"type", type},
                {"is_custom", custom},
                {"has_custom_values", !keys.empty()},
                {"custom_value_keys", keys}};
  };
  auto plain = [](const char* type) {
    return json{{"type", type}, {"is_custom", false}, {"has_custom_values", false}};
  };
  const Case cases[] = {
      {"custom with values",
       {{"type", "custom"}, {"target_file_size", 10}, {"fileExtension", "mp4"}},
       flags("custom", true, {"file_extension", "target_file_size"})},
      {"other type with dimensions",
       {{"type", "fit"}, {"width", 1}, {"height", 2}},
       flags("fit", false, {"height", "width"})},
      {"only other members", {{"type", "high"}, {"bitrate", 5}}, flags("high", false, {})},
      {"no type", {{"fps", 10}}, flags("unknown", false, {"fps"})},
      {"numeric type", {{"type", 3}}, flags("unknown", false, {})},
      {"filtered type", {{"type", "a b"}}, flags("custom", false, {})},
      {"string option", "low", plain("low")},
      {"string option filtered", "a/b", plain("custom")},
      {"number", 5, plain("non_object")},
      {"boolean", true, plain("non_object")},
      {"null", nullptr, plain("non_object")},
      {"array", json::array({1}), plain("non_object")},
  };
  for (const auto& c : cases)
    EXPECT_EQ(analytics_preset_option_summary(c.option), c.summary) << c.name;

  EXPECT_EQ(analytics_presets_summary(json::array()), (json{{"type", "invalid"}}));
  EXPECT_EQ(analytics_presets_summary(json{{"type", "x"}, {"loop", true}, {"fps", 10}}),
            (json{{"type", plain("x")}}));
}

TEST(MediaPresetsSummaryTest, SanitizesOptionTypes) {
  const std::string letters64(64, 'a');
  const std::pair<std::string, std::string> cases[] = {
      {letters64, letters64},   {letters64 + "a", "custom"}, {"a b", "custom"},
      {"a/b", "custom"},        {"\u00e9", "custom"},        {"", ""},
      {"v1.2-x_y", "v1.2-x_y"},
  };
  for (const auto& [type, filtered] : cases)
    EXPECT_EQ(analytics_sanitize_preset_option_type(type), filtered) << type;
}

// Records each event with the number of "media-presets-reusable-changed" notices emitted before.
class OrderedEvents final : public EventSink {
 public:
  explicit OrderedEvents(StoreFixture& f) : f_(f) {}
  void submit(const std::shared_ptr<platform::shell::App>&, Event event) override {
    std::lock_guard lock(mutex_);
    events_.emplace_back(std::move(event), f_.changed_events());
  }
  std::vector<std::pair<Event, std::size_t>> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  StoreFixture& f_;
  mutable std::mutex mutex_;
  std::vector<std::pair<Event, std::size_t>> events_;
};

class MediaPresetsCaseTest : public ::testing::Test {
 protected:
  MediaPresetsCaseTest() {
    binding_->bind(f_.app);
    f_.app->manage(std::make_shared<mediapresets::Storage>(*f_.store));
    f_.app->manage(std::shared_ptr<MediaPresetsAnalyticsCase>(
        std::make_shared<MediaPresetsCase>(f_.app, settings_, *f_.store)));
    StoreFixture::check(f_.run(usersettings::storage::user_settings_store_init_table(settings_)));
    f_.set_manifest(mediapresets::testing::kPredefinedV1);
    f_.put(
        std::string(mediapresets::kItemsKey),
        R"([{"id":"a","displayName":"A","orderIndex":0},{"id":"b","displayName":"B","orderIndex":1}])");
    f_.put(std::string(mediapresets::kSelectedIdKey), R"("a")");
    install_event_sink(sink_);
  }
  ~MediaPresetsCaseTest() override { install_event_sink(nullptr); }

  Result<json> call(const std::string& command, json args) {
    auto answer = f_.app->invoke("main", command, std::move(args));
    EXPECT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    return answer.get();
  }
  std::vector<MediaPresetsUpdate> updates() const {
    std::vector<MediaPresetsUpdate> out;
    for (const auto& [event, notices] : sink_->events()) {
      if (const auto* update = std::get_if<MediaPresetsUpdate>(&event)) out.push_back(*update);
    }
    return out;
  }

  std::shared_ptr<commands::AppBinding> binding_ = std::make_shared<commands::AppBinding>();
  StoreFixture f_{commands::make_command_dispatcher(commands::build_command_registry(), binding_)};
  usersettings::storage::Storage settings_ =
      *usersettings::storage::user_settings_store_new(f_.db, "user_settings", f_.manifest);
  std::shared_ptr<OrderedEvents> sink_ = std::make_shared<OrderedEvents>(f_);
};

TEST_F(MediaPresetsCaseTest, EveryPresetCommandIsFollowedByOneUpdate) {
  auto r =
      call("feature_mediapresets_set_output_filename",
           {{"id", "a"},
            {"params", {{"type", "buildFromPattern"}, {"pattern", "{date}{date}-{timestamp}"}}}});
  ASSERT_TRUE(r) << r.error().full_text();
  EXPECT_EQ(*r, nullptr);
  const auto got = updates();
  ASSERT_EQ(got.size(), 1u);
  const auto* name = std::get_if<output_file_name_analytics::BuildFromPattern>(
      &got[0].processing_settings.output_file_name);
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(name->pattern_tokens_count, 3u);
  EXPECT_EQ(member_names(got[0].media_presets_summary),
            (std::vector<std::string>{"gif", "image", "pdf", "video"}));
  EXPECT_EQ(got[0].media_presets_summary["video"]["quality"]["type"], "high");
  EXPECT_TRUE(f_.report_keys().empty());
}

TEST_F(MediaPresetsCaseTest, WithoutASelectedPresetOnlyAReport) {
  const json params = {{"type", "buildFromPattern"}, {"pattern", "x"}};
  auto before = call("feature_mediapresets_set_output_filename", {{"id", "a"}, {"params", params}});
  StoreFixture::check(f_.run(
      service::kv_store::kv_store_delete(f_.table, std::string(mediapresets::kSelectedIdKey))));
  sink_ = std::make_shared<OrderedEvents>(f_);
  install_event_sink(sink_);
  f_.reports.sink().clear();
  auto after = call("feature_mediapresets_set_output_filename", {{"id", "a"}, {"params", params}});
  ASSERT_TRUE(before && after);
  EXPECT_EQ(*after, *before);
  EXPECT_TRUE(updates().empty());
  EXPECT_EQ(f_.report_keys(),
            std::vector<std::string>{"analytics-media-presets-get-processing-settings"});
}

TEST_F(MediaPresetsCaseTest, UnreadableGifPresetsGiveTheErrorFormBesideTheOthers) {
  f_.refuse_writes_like("%gif%");
  auto r =
      call("feature_mediapresets_set_enable_copy_fs_metadata", {{"id", "a"}, {"enabled", true}});
  ASSERT_TRUE(r) << r.error().full_text();
  const auto got = updates();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].media_presets_summary["gif"], (json{{"type", "error"}}));
  for (const char* type : {"video", "image", "pdf"})
    EXPECT_NE(got[0].media_presets_summary[type], (json{{"type", "error"}})) << type;
  EXPECT_EQ(f_.report_keys(), std::vector<std::string>{"analytics-media-presets-get-presets"});
}

TEST_F(MediaPresetsCaseTest, TheUpdateIsTrackedBeforeTheChangeIsAnnounced) {
  for (const auto& [command, args] : std::vector<std::pair<const char*, json>>{
           {"feature_mediapresets_rename_reusable_media_presets",
            {{"id", "a"}, {"displayName", "X"}}},
           {"feature_mediapresets_duplicate_reusable_media_presets", {{"id", "b"}}}}) {
    SCOPED_TRACE(command);
    const std::size_t announced = f_.changed_events();
    const std::size_t seen = sink_->events().size();
    auto r = call(command, args);
    ASSERT_TRUE(r) << r.error().full_text();
    const auto events = sink_->events();
    ASSERT_EQ(events.size(), seen + 1);
    EXPECT_TRUE(std::holds_alternative<MediaPresetsUpdate>(events.back().first));
    EXPECT_EQ(events.back().second, announced);
    EXPECT_EQ(f_.changed_events(), announced + 1);
  }
}

}  // namespace
}  // namespace tw::features::analytics
