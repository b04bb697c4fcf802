#include "features/watchdirectories/watch_directory_keys.h"

#include <gtest/gtest.h>

namespace tw::features::watchdirectories {
namespace {

TEST(WatchDirectoryKeysTest, UrlSafeBase64WithoutPadding) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},        {"f", "Zg"},         {"fo", "Zm8"},
      {"foo", "Zm9v"}, {"\xfb\xff", "-_8"}, {"\xfb\xef\xbe", "----"},
      {"?>?", "Pz4_"},
  };
  for (const auto& [in, out] : cases)
    EXPECT_EQ(base64_url_no_pad(in), out) << in;
}

TEST(WatchDirectoryKeysTest, KeysHoldNoPaddingPlusOrSlash) {
  EXPECT_EQ(watch_directories_setting_key("/home/u/in", WatchDirectorySetting::kOutputDirectory),
            "watch_directories_directory_settings_L2hvbWUvdS9pbg_output_directory");
  for (const std::string folder :
       {"/a/b?", "/tmp/\xc3\xa9t\xc3\xa9 ~>", "/x/y/z/", "C:\\Users\\\xff"}) {
    for (auto s : {WatchDirectorySetting::kOutputDirectory, WatchDirectorySetting::kOutputFileName,
                   WatchDirectorySetting::kInputFileBehaviour,
                   WatchDirectorySetting::kEnableCopyFsMetadata}) {
      const auto key = watch_directories_setting_key(folder, s);
      EXPECT_EQ(key.find_first_of("=+/"), std::string::npos) << key;
    }
  }
  // Two texts of one folder are two keys.
  EXPECT_NE(watch_directories_setting_key("/a/b", WatchDirectorySetting::kOutputFileName),
            watch_directories_setting_key("/a/b/", WatchDirectorySetting::kOutputFileName));
}

}  // namespace
}  // namespace tw::features::watchdirectories
