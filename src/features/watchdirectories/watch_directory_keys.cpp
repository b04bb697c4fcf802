#include "features/watchdirectories/watch_directory_keys.h"

namespace tw::features::watchdirectories {

std::string base64_url_no_pad(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  out.reserve((bytes.size() * 4 + 2) / 3);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                       (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
  } else if (rest == 2) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                       (static_cast<unsigned char>(bytes[i + 1]) << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
  }
  return out;
}

std::string watch_directories_setting_key(std::string_view folder, WatchDirectorySetting setting) {
  std::string_view suffix;
  switch (setting) {
    case WatchDirectorySetting::kOutputDirectory:
      suffix = "output_directory";
      break;
    case WatchDirectorySetting::kOutputFileName:
      suffix = "output_file_name";
      break;
    case WatchDirectorySetting::kInputFileBehaviour:
      suffix = "input_file_behaviour";
      break;
    case WatchDirectorySetting::kEnableCopyFsMetadata:
      suffix = "enable_copy_fs_metadata";
      break;
  }
  std::string key = "watch_directories_directory_settings_";
  key += base64_url_no_pad(folder);
  key += '_';
  key += suffix;
  return key;
}

}  // namespace tw::features::watchdirectories
