/*
 * Checks the path scrubber with whole input and output texts, with a nested JSON value and with
 * unusual HOME values. The scrubber reads HOME on each call, so the tests set it through a scoped
 * object and do not depend on the machine's own home folder. The threaded test has to stay first,
 * because lazily compiled patterns can meet a first use from many threads just once per process.
 */
#include "features/analytics/privacy.h"

#include "utils/stacktrace_parser/parser.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tw::features::analytics {
namespace {

// Sets HOME for the whole process until the object ends. The old value is copied, since setenv may
// invalidate the pointer from getenv; when HOME was not set before, it is removed again.
class ScopedHome {
 public:
  explicit ScopedHome(const char* home) {
    if (const char* old = std::getenv("HOME")) saved_ = old;
    ::setenv("HOME", home, 1);
  }
  ~ScopedHome() {
    if (saved_) {
      ::setenv("HOME", saved_->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
  }

 private:
  std::optional<std::string> saved_;
};

// First: the patterns of both the scrubber and the frame reader are compiled here, by sixteen
// threads at once.
TEST(PrivacyTest, FirstUseFromManyThreadsAgrees) {
  // Set before the threads start and restored after they are joined, because changing the
  // environment while another thread calls getenv is a data race.
  ScopedHome home("/srv/people/ann");
  const std::string text = "open C:\\x\\Clip.MP4 and /home/ann/a.txt, file:///tmp/b.png";
  const std::string trace =
      "   0: 0x4a5b60 - app$LT$T$GT$::run::h0123456789abcdef\n"
      "      at C:\\src\\main.cpp:12:5\n   1: 0x10 - core[0123456789abcdef]\n";
  // Sized in advance so that each thread writes its own element and no lock is needed.
  std::vector<std::string> scrubbed(16), frames(16);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < scrubbed.size(); ++i) {
    threads.emplace_back([&, i] {
      scrubbed[i] = scrub_private_paths(text);
      frames[i] = tw::wire::write_json(stacktrace_parser::read_backtrace_frames(trace));
    });
  }
  for (auto& t : threads)
    t.join();
  for (std::size_t i = 0; i < scrubbed.size(); ++i) {
    EXPECT_EQ(scrubbed[i], "open file.mp4 and file.txt, file.png");
    EXPECT_EQ(frames[i], frames[0]);
  }
  // Sixteen equal but empty results would pass the loop above, so the number of frames is checked
  // too.
  EXPECT_EQ(stacktrace_parser::read_backtrace_frames(trace).size(), 2u);
}

TEST(PrivacyTest, ReplacesPathsByTheirPlaceholders) {
  ScopedHome home("/srv/people/ann");
  struct Case {
    std::string text;
    std::string scrubbed;
  };
  // The extension limit is tested on both sides: "abcdefghijklmnop" has 16 letters and stays,
  // "verylongextension12345" has 22 and is dropped. An accented letter before "C:" counts as part
  // of a word, so no drive path starts there. The last expected text is split in two literals
  // because the "f" of "file" would otherwise be read as a further digit of the hex escape.
  const Case cases[] = {
      {"Failed to open C:\\Users\\Ann\\Videos\\Clip.MP4 (access denied)",
       "Failed to open file.mp4 (access denied)"},
      {"file:///C:/Users/ann/My%20Photo.png?size=2#top", "file.png"},
      {"FILE:///tmp/a.txt", "file.txt"},
      {"File:///tmp/a.txt", "file.txt"},
      {"see /home/ann/report.tar.gz, please", "see file.gz, please"},
      {"C:\\Program Files\\app\\tool.exe", "file Files\\app\\tool.exe"},
      {"/usr", "/usr"},
      {"/usrx/lib/a.so", "/usrx/lib/a.so"},
      {"/USERS/ann/a.txt", "/USERS/ann/a.txt"},
      {"/usr/lib/libz.so.1", "file.1"},
      {"/tmp/a.tar-gz", "file"},
      {"/tmp/b.verylongextension12345", "file"},
      {"/tmp/c.abcdefghijklmnop", "file.abcdefghijklmnop"},
      {"C:\\repo\\.gitignore", "file"},
      {"C:\\dir\\name.", "file"},
      {"C:\\a\\b.txt!", "file.txt"},
      {"/var/log/app.log:", "file.log"},
      {"(C:\\x\\y.txt)", "(file.txt)"},
      {"xC:\\a\\b.txt", "xC:\\a\\b.txt"},
      {"", ""},
      {"nothing to see here", "nothing to see here"},
      {"/tmp/a.txt\u00A0rest", "file.txt\u00A0rest"},
      {"/tmp/a.txt\u3000rest", "file.txt\u3000rest"},
      {"\u00E9C:\\a\\b.txt", "\u00E9C:\\a\\b.txt"},
      {"/home/ann/Vid\u00E9os/clip.MOV", "file.mov"},
      {"/srv/people/ann/a.TXT", "file.txt"},
      {"at /srv/people/ann/x/y.log; then", "at file.log; then"},
      {"/srv/people/annex/a.txt", "/srv/people/annex/a.txt"},
      {"/srv/other/a.txt", "/srv/other/a.txt"},
      {"\xFF/tmp/a.txt\xFF",
       "\xFF"
       "file.txt\xFF"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(scrub_private_paths(c.text), c.scrubbed) << c.text;
  }
}

TEST(PrivacyTest, ScrubsEveryStringOfAJsonValue) {
  // The inner list becomes an array because its elements are not all pairs that start with a
  // string. The outer member name is itself a path and must survive.
  const nlohmann::json value = {
      {"/tmp/name.txt",
       {"open /tmp/a.mp4 failed", 5, nullptr, {{"deep", {{"p", "C:\\x\\y.png"}}}}}},
      {"flag", true}};
  EXPECT_EQ(scrub_json_strings(value),
            (nlohmann::json{{"/tmp/name.txt",
                             {"open file.mp4 failed", 5, nullptr, {{"deep", {{"p", "file.png"}}}}}},
                            {"flag", true}}));
  EXPECT_EQ(scrub_json_strings("/home/ann/a.txt"), "file.txt");
}

TEST(PrivacyTest, HomeFolderPassNeedsAnAbsoluteFolder) {
  // The path lies outside the well-known folders, so the home pass alone could change it; each of
  // these values must switch that pass off.
  for (const char* home : {"/", "relative/home", ""}) {
    ScopedHome scoped(home);
    EXPECT_EQ(scrub_private_paths("/srv/people/ann/a.txt"), "/srv/people/ann/a.txt") << home;
  }
  // The trailing slash must be cut off first, or the prefix would end in "//" and match nothing.
  ScopedHome trailing("/srv/people/ann/");
  EXPECT_EQ(scrub_private_paths("/srv/people/ann/a.txt"), "file.txt");
}

}  // namespace
}  // namespace tw::features::analytics
