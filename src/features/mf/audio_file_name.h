// Whether a file is audio, judged by its name alone.
//
// Audio files arrive in the media-file list as videos (ffmpeg treats them alike), but nothing
// visual can be drawn from them, so the preview and similar features ask this first. The test is
// the file name's extension (the text after its last '.', the whole name when it has none),
// compared without regard to ASCII case with a fixed list of 22 audio extensions.
//
//   is_audio_file_name(false, "/music/song.MP3");   // true
//   is_audio_file_name(false, "clip.mp4");          // false
//   is_audio_file_name(true, "song.mp3");           // false: the caller opted out
#pragma once

#include <array>
#include <string_view>

namespace tw::features::mf {

inline constexpr std::array<std::string_view, 22> kAudioFileExtensions = {
    "aac", "ac3", "eac3", "aif", "aiff", "aifc", "amr",  "au",  "caf",  "flac", "m4a",
    "m4b", "m4r", "mka",  "mp2", "mp3",  "oga",  "opus", "wav", "wave", "wma",  "wv"};

// False whenever `skip` is set; otherwise true when the extension of the last component of `path`
// is one of kAudioFileExtensions.
bool is_audio_file_name(bool skip, std::string_view path);

}  // namespace tw::features::mf
