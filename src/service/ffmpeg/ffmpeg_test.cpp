/*
 * Checks how `Ffmpeg` builds its leading arguments and how it finds and remembers its executable.
 * Both the setting and the path come from fakes that the tests change between calls, which shows
 * when the object asks again and when it reuses what it has. The last test runs an installed
 * ffmpeg with the built arguments, or is skipped.
 */
#include "service/ffmpeg/ffmpeg.h"

#include "lib/runtime/block_on.h"
#include "service/osexec/run_to_completion.h"

#include <gtest/gtest.h>
#include <boost/asio/thread_pool.hpp>

#include <atomic>
#include <filesystem>

namespace tw::service::ffmpeg {
namespace {

namespace asio = boost::asio;

struct FakeSettings : features::usersettings::UserSettingsReader {
  bool value = false;
  asio::awaitable<bool> usersettings_get_hardware_acceleration_enabled() override {
    co_return value;
  }
};

struct FakeProvider : features::deps::ExecutablePathLookup {
  std::optional<std::string> answer;
  std::optional<std::string> failure;
  // Raised on a pool thread and read by the test thread, hence atomic.
  std::atomic<int> calls{0};
  asio::awaitable<Result<std::optional<std::string>>> deps_provider_get_executable_path(
      std::string_view name) override {
    ++calls;
    EXPECT_EQ(name, "ffmpeg");
    // A failure takes precedence over `answer`, so a test has to reset it before a path can be
    // found.
    if (failure) co_return fail(*failure);
    co_return answer;
  }
};

class FfmpegTest : public ::testing::Test {
 protected:
  template <class T>
  T run(asio::awaitable<T> a) {
    return tw::runtime::block_on(pool_.get_executor(), std::move(a));
  }
  std::shared_ptr<FakeSettings> settings_ = std::make_shared<FakeSettings>();
  std::shared_ptr<FakeProvider> provider_ = std::make_shared<FakeProvider>();
  // Needs both fakes, so they are declared before it.
  Ffmpeg ffmpeg_{settings_, provider_};
  asio::thread_pool pool_{2};
};

using Args = std::vector<std::string>;

// The setting is read anew for each call: switching it on adds `-hwaccel auto` before the caller's
// arguments, and switching it off takes the pair away again.
TEST_F(FfmpegTest, LeadingArgumentsFollowTheHardwareSetting) {
  EXPECT_EQ(run(ffmpeg_.ffmpeg_build_args({"-i", "in put \"x\".mp4"})),
            (Args{"-y", "-hide_banner", "-nostdin", "-i", "in put \"x\".mp4"}));
  EXPECT_EQ(run(ffmpeg_.ffmpeg_build_args({})), (Args{"-y", "-hide_banner", "-nostdin"}));
  settings_->value = true;
  EXPECT_EQ(run(ffmpeg_.ffmpeg_build_args({"-i", "a"})),
            (Args{"-y", "-hide_banner", "-nostdin", "-hwaccel", "auto", "-i", "a"}));
  settings_->value = false;
  EXPECT_EQ(run(ffmpeg_.ffmpeg_build_args({"-i", "a"})),
            (Args{"-y", "-hide_banner", "-nostdin", "-i", "a"}));
}

// A missing path and a failed lookup are not remembered: the next call asks again and can succeed.
TEST_F(FfmpegTest, NotFoundAsksAgainEachTimeWhileAFoundPathIsShared) {
  for (int i = 1; i <= 2; ++i) {
    auto r = run(ffmpeg_.ffmpeg_get_executable_path());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().full_text(), "ffmpeg-executable-not-found");
    EXPECT_EQ(provider_->calls, i);
  }
  provider_->failure = "deps-provider-read-list";
  EXPECT_EQ(run(ffmpeg_.ffmpeg_get_executable_path()).error().full_text(),
            "deps-provider-read-list");
  provider_->failure.reset();

  provider_->answer = "/usr/bin/ffmpeg";
  EXPECT_EQ(run(ffmpeg_.ffmpeg_get_executable_path()).value(), "/usr/bin/ffmpeg");
  const int calls = provider_->calls;
  Ffmpeg copy = ffmpeg_;
  // A different answer is set so that a fresh lookup by the copy would show; the copy returns the
  // first path and the count stays as it was.
  provider_->answer = "/elsewhere";
  EXPECT_EQ(run(copy.ffmpeg_get_executable_path()).value(), "/usr/bin/ffmpeg");
  EXPECT_EQ(provider_->calls, calls);
}

TEST_F(FfmpegTest, RealFfmpegRunsWithTheBuiltArguments) {
  if (!std::filesystem::exists("/usr/bin/ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
  provider_->answer = "/usr/bin/ffmpeg";
  auto path = run(ffmpeg_.ffmpeg_get_executable_path()).value();
  auto args = run(
      ffmpeg_.ffmpeg_build_args({"-f", "lavfi", "-i", "nullsrc=s=16x16:d=0.1", "-f", "null", "-"}));
  auto out = run(osexec::executor_execute_command(path, args));
  ASSERT_TRUE(out) << out.error().full_text();
  EXPECT_TRUE(out->success) << osexec::simple_command_output_debug_text(*out);
}

}  // namespace
}  // namespace tw::service::ffmpeg
