#include "features/mf/audio_file_name.h"

#include <gtest/gtest.h>

#include <string>

namespace tw::features::mf {
namespace {

TEST(IsAudioFileName, EveryListedExtensionInAnyCase) {
  for (std::string_view ext : kAudioFileExtensions) {
    std::string upper(ext);
    for (char& c : upper)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    EXPECT_TRUE(is_audio_file_name(false, "/m/track." + std::string(ext))) << ext;
    EXPECT_TRUE(is_audio_file_name(false, "/m/track." + upper)) << upper;
    EXPECT_FALSE(is_audio_file_name(true, "/m/track." + std::string(ext))) << ext;
  }
}

TEST(IsAudioFileName, OnlyTheLastExtensionOfTheFileNameCounts) {
  struct Case {
    std::string_view path;
    bool audio;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"song.MP3", true},
           {"/music/a.b/song.FlAc", true},
           {"/music/song.mp3.mp4", false},  // last extension decides
           {"/music/song.mp4.mp3", true},
           {"/music.mp3/clip.mp4", false},  // a folder's extension is not the file's
           {"/music/mp3", true},            // no dot: the whole name is compared
           {"/music/wave/", true},          // trailing separator: the folder name is the name
           {"/music/.opus", true},
           {"/music/song.", false},
           {"/music/song.mp", false},
           {"/music/song.mp33", false},
           {"/music/song.\xC3\x9F", false},  // non-ASCII never folds into the list
           {"", false},
       }) {
    EXPECT_EQ(is_audio_file_name(false, c.path), c.audio) << c.path;
  }
}

}  // namespace
}  // namespace tw::features::mf
