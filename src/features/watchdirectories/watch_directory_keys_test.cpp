/*
 * Compares the encoder, the key builders and the row check with literal strings, so a change of
 * alphabet, padding or separator fails here. Prefixes come from `directory_key_prefix` and are
 * then fed to the other functions. The last test uses two folders where one prefix begins the
 * other, which a bare `starts_with` would confuse.
 */
#include "features/watchdirectories/watch_directory_keys.h"

#include <gtest/gtest.h>

namespace tw::features::watchdirectories {
namespace {

TEST(WatchDirectoryKeysTest, UrlSafeBase64WithoutPadding) {
  // Covers the three tail lengths and both URL-safe digits: 0xFB 0xFF splits into 62, 63 and 60,
  // hence "-_8".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},        {"f", "Zg"},         {"fo", "Zm8"},
      {"foo", "Zm9v"}, {"\xfb\xff", "-_8"}, {"\xfb\xef\xbe", "----"},
      {"?>?", "Pz4_"},
  };
  for (const auto& [in, out] : cases)
    EXPECT_EQ(base64_url_no_pad(in), out) << in;
}

TEST(WatchDirectoryKeysTest, KeysAreTheFolderPrefixAndTheRowSuffix) {
  const std::string k = "watch_directories_directory_settings_";
  struct Case {
    std::string key;
    std::string expected;
  };
  const Case cases[] = {
      {directory_key_prefix("C:\\In"), k + "QzpcSW4_"},
      {directory_value_key(directory_key_prefix("C:\\In"), kOutputDirectorySuffix),
       k + "QzpcSW4_output_directory"},
      {directory_media_presets_key(directory_key_prefix("/w/in"), common::MediaType::video),
       k + "L3cvaW4_media_presets_video"},
      {directory_key_prefix(""), k + "_"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.key, c.expected);
  // Two texts of one folder are two prefixes.
  EXPECT_NE(directory_key_prefix("/w/in"), directory_key_prefix("/w/in/"));
  // The last text ends in 0xFF, which is not valid UTF-8: the bytes are encoded without being
  // validated.
  for (const std::string folder :
       {"/a/b?", "/tmp/\xc3\xa9t\xc3\xa9 ~>", "/x/y/z/", "C:\\Users\\\xff"})
    EXPECT_EQ(directory_key_prefix(folder).find_first_of("=+/"), std::string::npos) << folder;
}

// "/in/What" has the prefix "..._L2luL1doYXQ_"; "/in/What?" has keys "..._L2luL1doYXQ__...", which
// begin with it.
TEST(WatchDirectoryKeysTest, AFoldersRowsAreItsPrefixWithExactlyOneSuffix) {
  const std::string prefix = directory_key_prefix("/in/What");
  const std::string other = directory_key_prefix("/in/What?");
  // If this did not hold, the two `other` rows would fail at `starts_with` and never reach the
  // suffix comparison.
  ASSERT_TRUE(other.starts_with(prefix));
  // The bare prefix leaves an empty suffix, a trailing "_" breaks equality, and a leading "x"
  // fails the prefix test.
  const std::pair<std::string, bool> cases[] = {
      {prefix + "output_directory", true},
      {prefix + "output_file_name", true},
      {prefix + "input_file_behaviour", true},
      {prefix + "enable_copy_fs_metadata", true},
      {prefix + "media_presets_video", true},
      {prefix + "media_presets_pdf", true},
      {prefix + "media_presets_audio", false},
      {prefix + "output_directory_", false},
      {prefix, false},
      {other + "output_directory", false},
      {other + "media_presets_gif", false},
      {"x" + prefix + "output_directory", false},
  };
  for (const auto& [key, own] : cases)
    EXPECT_EQ(is_directory_row_key(key, prefix), own) << key;
}

}  // namespace
}  // namespace tw::features::watchdirectories
