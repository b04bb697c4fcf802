// The processing-switch commands, called through the program's command table as the front end
// calls them, over a real store; the jobs debug mode's change event; the service's handle on the
// application.
#include "features/usersettings/commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "features/deps/executable_path_lookup.h"
#include "features/usersettings/command_test_support.h"
#include "service/ffmpeg/ffmpeg.h"

namespace tw::features::usersettings {
namespace {

namespace shell = platform::shell;
using Json = nlohmann::json;
using ::testing::StartsWith;

constexpr char kGifJobsKey[] = "media_type_concurrent_jobs__MediaType::Gif";

class UserSettingsCommandsTest : public testing::SettingsCommandsFixture {
 protected:
  // The payloads of the debug-mode events emitted so far.
  std::vector<Json> debug_mode_events() const {
    std::vector<Json> out;
    for (const auto& e : app_->emitted()) {
      if (e.event == "usersettings-jobs-debug-mode-changed") {
        EXPECT_EQ(e.target, std::nullopt);
        out.push_back(e.payload);
      }
    }
    return out;
  }
};

TEST_F(UserSettingsCommandsTest, AFreshStoreAnswersEveryDefault) {
  f_.store_manifest();  // video 1, image 4, gif 2, pdf 2
  const std::pair<std::string, Json> gets[] = {
      {"feature_usersettings_get_hardware_acceleration_enabled", false},
      {"feature_usersettings_get_jobs_debug_mode", false},
      {"feature_usersettings_get_retry_larger_outputs_enabled", true},
      {"feature_usersettings_get_analytics_enabled", true},
  };
  for (const auto& [command, expected] : gets) {
    auto r = call(command);
    ASSERT_TRUE(r) << command << ": " << r.error().full_text();
    EXPECT_EQ(*r, expected) << command;
  }
  const std::pair<const char*, int> jobs[] = {{"video", 1}, {"image", 4}, {"gif", 2}, {"pdf", 2}};
  for (auto [type, count] : jobs) {
    auto r = call("feature_usersettings_get_concurrent_jobs", {{"mediaType", type}});
    ASSERT_TRUE(r) << r.error().full_text();
    EXPECT_EQ(*r, count) << type;
  }
}

TEST_F(UserSettingsCommandsTest, ConcurrentJobsAreStoredUnderTheirOwnKeyAsGiven) {
  auto r = call("feature_usersettings_set_concurrent_jobs",
                {{"mediaType", "gif"}, {"concurrentJobs", 3}});
  ASSERT_TRUE(r) << r.error().full_text();
  EXPECT_EQ(r->dump(), "3");
  EXPECT_EQ(f_.text(kGifJobsKey), "3");
  for (auto type : {common::MediaType::video, common::MediaType::image, common::MediaType::pdf})
    EXPECT_EQ(f_.text(concurrent_jobs_key(type)), std::nullopt);
  r = call("feature_usersettings_get_concurrent_jobs", {{"mediaType", "gif"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, 3);

  r = call("feature_usersettings_set_concurrent_jobs",
           {{"mediaType", "gif"}, {"concurrentJobs", 0}});
  ASSERT_TRUE(r) << r.error().full_text();
  EXPECT_EQ(r->dump(), "0");
  EXPECT_EQ(f_.text(kGifJobsKey), "0");

  const std::pair<Json, std::string> refused[] = {
      {{{"mediaType", "gif"}, {"concurrentJobs", -1}}, "concurrentJobs"},
      {{{"mediaType", "gif"}, {"concurrentJobs", 1.5}}, "concurrentJobs"},
      {{{"mediaType", "audio"}, {"concurrentJobs", 2}}, "mediaType"},
  };
  for (const auto& [args, key] : refused) {
    r = call("feature_usersettings_set_concurrent_jobs", args);
    ASSERT_FALSE(r) << args.dump();
    EXPECT_THAT(r.error().message(),
                StartsWith("invalid args `" + key +
                           "` for command `feature_usersettings_set_concurrent_jobs`: "));
  }
  EXPECT_EQ(f_.text(kGifJobsKey), "0");
  EXPECT_EQ(f_.text("media_type_concurrent_jobs__MediaType::Audio"), std::nullopt);
}

TEST_F(UserSettingsCommandsTest, AMissingArgumentIsRefusedBeforeAnythingIsWritten) {
  f_.put("analytics_enabled", "false");
  auto r = call("feature_usersettings_set_analytics_enabled");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "invalid args `enabled` for command `feature_usersettings_set_analytics_enabled`: "
            "command feature_usersettings_set_analytics_enabled missing required key enabled");
  EXPECT_EQ(f_.text("analytics_enabled"), "false");
}

TEST_F(UserSettingsCommandsTest, SettersAnswerNullOrTheirEchoAndTheReadersSeeTheValue) {
  f_.put("retry_larger_outputs_enabled", R"("broken")");
  auto r = call("feature_usersettings_set_retry_larger_outputs_enabled", {{"enabled", false}});
  ASSERT_TRUE(r) << r.error().full_text();
  EXPECT_EQ(r->dump(), "false");
  EXPECT_EQ(f_.text("retry_larger_outputs_enabled"), "false");
  EXPECT_EQ(call("feature_usersettings_get_retry_larger_outputs_enabled").value(), false);

  r = call("feature_usersettings_set_analytics_enabled", {{"enabled", false}});
  ASSERT_TRUE(r) << r.error().full_text();
  EXPECT_EQ(r->dump(), "null");
  EXPECT_EQ(call("feature_usersettings_get_analytics_enabled").value(), false);

  r = call("feature_usersettings_reset_output_file_counter");
  ASSERT_TRUE(r) << r.error().full_text();
  EXPECT_EQ(r->dump(), "null");
  EXPECT_EQ(f_.text("output_file_counter"), "1");
  f_.put("output_file_counter", "41");
  ASSERT_TRUE(call("feature_usersettings_reset_output_file_counter"));
  EXPECT_EQ(f_.run(storage::usersettings_get_output_file_counter(f_.store)), 1u);
}

TEST_F(UserSettingsCommandsTest, HardwareAccelerationReachesTheFfmpegArgumentsOfTheSameStore) {
  struct NoTools : deps::ExecutablePathLookup {
    boost::asio::awaitable<Result<std::optional<std::string>>> deps_provider_get_executable_path(
        std::string_view) override {
      co_return std::nullopt;
    }
  };
  const tw::service::ffmpeg::Ffmpeg ffmpeg(store_, std::make_shared<NoTools>());
  using Args = std::vector<std::string>;
  EXPECT_EQ(f_.run(ffmpeg.ffmpeg_build_args({"-i", "a"})),
            (Args{"-y", "-hide_banner", "-nostdin", "-i", "a"}));
  auto r = call("feature_usersettings_set_hardware_acceleration_enabled", {{"enabled", true}});
  ASSERT_TRUE(r) << r.error().full_text();
  EXPECT_EQ(r->dump(), "null");
  EXPECT_EQ(call("feature_usersettings_get_hardware_acceleration_enabled").value(), true);
  EXPECT_EQ(f_.run(ffmpeg.ffmpeg_build_args({"-i", "a"})),
            (Args{"-y", "-hide_banner", "-nostdin", "-hwaccel", "auto", "-i", "a"}));
}

TEST_F(UserSettingsCommandsTest, ARefusedWriteRejectsWithTheStoresFailureAndKeepsTheOldValue) {
  struct Case {
    std::string command;
    Json args;
    std::string key;
    std::string old;
  };
  const Case cases[] = {
      {"feature_usersettings_set_hardware_acceleration_enabled",
       {{"enabled", true}},
       "hardware_acceleration",
       "false"},
      {"feature_usersettings_set_retry_larger_outputs_enabled",
       {{"enabled", false}},
       "retry_larger_outputs_enabled",
       "true"},
      {"feature_usersettings_set_concurrent_jobs",
       {{"mediaType", "gif"}, {"concurrentJobs", 9}},
       kGifJobsKey,
       "4"},
      {"feature_usersettings_reset_output_file_counter", Json::object(), "output_file_counter",
       "12"},
      {"feature_usersettings_set_jobs_debug_mode",
       {{"enabled", true}},
       "jobs_debug_mode_enabled",
       "false"},
      {"feature_usersettings_set_analytics_enabled",
       {{"enabled", false}},
       "analytics_enabled",
       "true"},
  };
  for (const auto& c : cases) {
    f_.put(c.key, c.old);
    f_.refuse_writes_of(c.key);
    auto r = call(c.command, c.args);
    ASSERT_FALSE(r) << c.command;
    EXPECT_THAT(r.error().message(), StartsWith("kv-store-set\n\nCaused by:\n")) << c.command;
    EXPECT_EQ(f_.text(c.key), c.old) << c.command;
  }
  EXPECT_TRUE(debug_mode_events().empty());
}

TEST_F(UserSettingsCommandsTest, TheDebugModeIsAnnouncedOnlyWhenItChanges) {
  const std::pair<bool, std::vector<Json>> steps[] = {
      {false, {}},     // false already, as the default
      {true, {true}},  // changed
      {true, {true}},  // the same again
      {false, {true, false}},
  };
  for (const auto& [enabled, events] : steps) {
    auto r = call("feature_usersettings_set_jobs_debug_mode", {{"enabled", enabled}});
    ASSERT_TRUE(r) << r.error().full_text();
    EXPECT_EQ(r->dump(), "null");
    EXPECT_EQ(f_.text("jobs_debug_mode_enabled"), enabled ? "true" : "false");
    EXPECT_EQ(debug_mode_events(), events);
    EXPECT_EQ(call("feature_usersettings_get_jobs_debug_mode").value(), enabled);
  }
  for (const auto& payload : debug_mode_events())
    EXPECT_TRUE(payload.is_boolean());
}

TEST_F(UserSettingsCommandsTest, AFailedAnnouncementRejectsButKeepsTheNewValue) {
  {
    shell::ScopedEmitFailure failing(*app_, "emit refused");
    auto r = call("feature_usersettings_set_jobs_debug_mode", {{"enabled", true}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(),
              "usersettings-changed-emit usersettings-jobs-debug-mode-changed\n\nCaused by:\n"
              "    emit refused");
    EXPECT_EQ(f_.text("jobs_debug_mode_enabled"), "true");
    // Unchanged now, so nothing is emitted and the failing emit is not reached.
    EXPECT_TRUE(call("feature_usersettings_set_jobs_debug_mode", {{"enabled", true}}));
  }
  EXPECT_TRUE(debug_mode_events().empty());
}

TEST(UserSettingsServiceTest, HoldsTheApplicationWithoutKeepingItAlive) {
  testing::SettingsFixture f;
  std::weak_ptr<shell::App> weak;
  std::shared_ptr<service::Service> kept;
  {
    auto app = *shell::Builder().build(shell::testing::test_context());
    kept = std::make_shared<service::Service>(service::usersettings_service_new(app, f.store));
    app->manage(kept);
    weak = app;
  }
  EXPECT_TRUE(weak.expired());
  auto r = kept->emit("usersettings-jobs-debug-mode-changed", true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().chain(), std::vector<std::string>{"app-not-running"});
}

}  // namespace
}  // namespace tw::features::usersettings
