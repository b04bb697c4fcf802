// The output-file name provider over a real user-settings store and an injected clock in a fixed
// time zone: every token, the default pattern, values fixed for a job, and the token matcher.
#include "features/mf/output_file/provider.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <mutex>

#include "features/usersettings/test_support.h"

namespace tw::features::mf::output_file {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

// 2024-03-05 22:30:15.750 UTC, which is 2024-03-06 00:30:15 two hours east of UTC.
constexpr std::int64_t kEpochSeconds = 1709677815;

// Time stands still until advance() is called. The lock allows a test to move the clock while
// another thread reads it.
class FakeClock final : public Clock {
 public:
  std::chrono::system_clock::time_point now() const override {
    std::lock_guard lock(mutex_);
    return at_;
  }
  void advance(std::chrono::system_clock::duration by) {
    std::lock_guard lock(mutex_);
    at_ += by;
  }

 private:
  mutable std::mutex mutex_;
  // The 750 ms make rounding visible: a timestamp rounded to the nearest second would end in 816
  // and not 815.
  std::chrono::system_clock::time_point at_ =
      std::chrono::system_clock::time_point(std::chrono::seconds(kEpochSeconds)) + 750ms;
};

// The time zone belongs to the whole process, so it is set for each test and put back afterwards.
class OutputFileProviderTest : public ::testing::Test {
 protected:
  OutputFileProviderTest() {
    // The pointer refers to the environment itself, so the text is copied before setenv replaces
    // it.
    const char* tz = std::getenv("TZ");
    if (tz) saved_tz_ = tz;
    // POSIX counts the offset westwards, so "UTC-2" is two hours ahead of UTC.
    setenv("TZ", "UTC-2", 1);
    tzset();
  }
  ~OutputFileProviderTest() override {
    // An empty optional means that TZ was not set at all, which differs from set but empty; it is
    // then removed again.
    if (saved_tz_) {
      setenv("TZ", saved_tz_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    // Makes the C library take up the restored zone.
    tzset();
  }

  // Throws on failure so that tests can compare plain strings; the framework reports the exception
  // as a failed test.
  std::string build(const std::string& pattern, const std::string& input,
                    const Json& presets = Json::object()) {
    auto name = f_.run(output_file_name_build(provider_, pattern, input, presets));
    if (!name) throw std::runtime_error(name.error().full_text());
    return *name;
  }

  std::optional<std::string> saved_tz_;
  usersettings::testing::SettingsFixture f_;
  std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>();
  // Declared after f_ and clock_, which its initialiser uses. It shares clock_, so advancing that
  // clock shows in later names.
  Provider provider_ = *Provider::create("{input} {counter}", f_.store, clock_);
};

// The cases cover blank patterns, repeated tokens, letter case, presets of the wrong shape and
// unusual file names. The brackets in "[{input}]" make the empty stem of ".profile" visible.
TEST_F(OutputFileProviderTest, PatternsGiveTheirNames) {
  const Json low = {{"quality", {{"type", "low"}}}};
  const struct {
    const char* pattern;
    const char* input;
    Json presets;
    const char* name;
  } cases[] = {
      {"", "clip.mp4", Json::object(), "clip 1"},
      {" \t ", "/videos/clip.mp4", Json::object(), "clip 1"},
      {"{input} {quality} - AUTO", "video.mp4", low, "video low - AUTO"},
      {"{quality}{quality}", "a.mp4", low, "lowlow"},
      {"  {input}", "a.mp4", Json::object(), "  a"},
      {"{INPUT}-{Counter}", "a.mp4", Json::object(), "a-1"},
      {"{ input } {other}", "a.mp4", Json::object(), "{ input } {other}"},
      {"{quality}", "a.mp4", Json::object(), "original"},
      {"{quality}", "a.mp4", {{"quality", {{"type", 3}}}}, "original"},
      {"{quality}", "a.mp4", {{"quality", "low"}}, "original"},
      {"{resolution}", "a.mp4", low, "1x"},
      {"{resolution}", "a.mp4", {{"resolution", {{"type", "2x"}}}}, "2x"},
      {"{input}", "/x/clip.final.mp4", Json::object(), "clip.final"},
      {"{input}", "archive.tar.gz", Json::object(), "archive.tar"},
      {"{input}", "README", Json::object(), "README"},
      {"[{input}]", "/home/u/.profile", Json::object(), "[]"},
      // The inserted text is not scanned again.
      {"{input} {date}", "{date}.mp4", Json::object(), "{date} 2024-03-06"},
      {"{date}_{time}_{timestamp}", "a.mp4", Json::object(), "2024-03-06_00-30-15_1709677815"},
      {"clip", "a.mp4", Json::object(), "clip"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " / " + c.input);
    EXPECT_EQ(build(c.pattern, c.input, c.presets), c.name);
  }
}

// Building a name with no stored counter gives 1 and leaves the store without an entry. A stored 7
// is still 7 afterwards, and a stored string is not a number, so it counts as 1 again.
TEST_F(OutputFileProviderTest, TheCounterIsReadButNeverMoved) {
  EXPECT_EQ(build("{counter}", "a.mp4"), "1");
  EXPECT_EQ(f_.text("output_file_counter"), std::nullopt);
  f_.put("output_file_counter", "7");
  EXPECT_EQ(build("{counter}", "a.mp4"), "7");
  EXPECT_EQ(f_.text("output_file_counter"), "7");
  f_.put("output_file_counter", "\"seven\"");
  EXPECT_EQ(build("{counter}", "a.mp4"), "1");
}

// Values read once keep giving the same name, whatever the store and the clock do in between.
TEST_F(OutputFileProviderTest, NamesFromAJobsValuesStayWhileTheCounterAndClockMove) {
  f_.put("output_file_counter", "7");
  const auto values = f_.run(output_file_name_values(provider_));
  EXPECT_EQ(values, (NameValues{7, "2024-03-06", "00-30-15", kEpochSeconds}));

  const std::string pattern = "{input} {counter} {time} {timestamp} {quality}";
  const Json high = {{"quality", {{"type", "high"}}}};
  const auto first = output_file_name_build_with(provider_, pattern, "clip.mp4", high, values);
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, "clip 7 00-30-15 1709677815 high");

  f_.put("output_file_counter", "8");
  // 61 seconds change both minute and second: 00-30-15 becomes 00-31-16, and the timestamp goes
  // from 1709677815 to 1709677876.
  clock_->advance(61s);
  const auto again = output_file_name_build_with(provider_, pattern, "clip.mp4", high, values);
  // The quality comes from the presets and not from the fixed values, so it alone changes in this
  // name.
  const auto retry = output_file_name_build_with(provider_, pattern, "clip.mp4",
                                                 {{"quality", {{"type", "low"}}}}, values);
  ASSERT_TRUE(again && retry);
  EXPECT_EQ(*again, *first);
  EXPECT_EQ(*retry, "clip 7 00-30-15 1709677815 low");
  // A call without a job reads the values afresh.
  EXPECT_EQ(build(pattern, "clip.mp4", high), "clip 8 00-31-16 1709677876 high");
}

// A match holds the token's index, its start and its length: "{TIME}" is token 2 at 0 with length
// 6, and "{timestamp}" is token 3 at 6 with length 11. The accented word is no token, and the last
// one lacks its closing brace.
TEST(OutputFileTokenMatcherTest, FindsTokensLeftToRightWithoutRegardToAsciiCase) {
  auto matcher = TokenMatcher::build(output_file_tokens());
  ASSERT_TRUE(matcher);
  using M = TokenMatcher::Match;
  EXPECT_THAT(matcher->find_all("{TIME}{timestamp}x{Résolution}{resolution"),
              ::testing::ElementsAre(M{2, 0, 6}, M{3, 6, 11}));
  // The outer braces remain plain text; the token starts at 1.
  EXPECT_THAT(matcher->find_all("{{input}}"), ::testing::ElementsAre(M{0, 1, 7}));
  EXPECT_THAT(matcher->find_all(""), ::testing::IsEmpty());
}

TEST(OutputFileTokenMatcherTest, AMatcherThatCannotBeBuiltFailsTheProvider) {
  usersettings::testing::SettingsFixture f;
  // The empty second token is what makes the matcher's build fail.
  auto provider =
      Provider::create("{input}", f.store, std::make_shared<SystemClock>(), {"{input}", ""});
  ASSERT_FALSE(provider);
  // message() gives the outermost context, so the provider's key is seen here and not the
  // matcher's own failure.
  EXPECT_EQ(provider.error().message(), kInitReplacerKey);
}

}  // namespace
}  // namespace tw::features::mf::output_file
