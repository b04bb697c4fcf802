/*
 * Builds the settings keys of a watched folder by plain concatenation and recognises them again by
 * comparing whole suffixes. The builders append to the prefix they are handed without checking it.
 * Recognition cuts the prefix off and compares the rest with the permitted suffixes; no key is
 * decoded back to a folder.
 */
#include "features/watchdirectories/watch_directory_keys.h"

namespace tw::features::watchdirectories {

std::string base64_url_no_pad(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  // Rounds up to the exact length: 1 byte gives 2 characters, 2 give 3, 3 give 4.
  out.reserve((bytes.size() * 4 + 2) / 3);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // Without the casts, a signed char from 0x80 up would sign-extend and spill into its
    // neighbours. "foo" is 0x666F6F, split into 25, 38, 61, 47: "Zm9v".
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                       (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  const std::size_t rest = bytes.size() - i;
  // A lone byte fills two digits, the low four bits zero: "f" gives 25 and 32, "Zg".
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

std::string directory_key_prefix(std::string_view directory) {
  std::string prefix = "watch_directories_directory_settings_";
  prefix += base64_url_no_pad(directory);
  prefix += '_';
  return prefix;
}

std::string directory_value_key(std::string_view prefix, std::string_view suffix) {
  std::string key(prefix);
  key += suffix;
  return key;
}

std::string directory_media_presets_key(std::string_view prefix, common::MediaType type) {
  std::string key(prefix);
  key += "media_presets_";
  key += common::media_type_name(type);
  return key;
}

bool is_directory_row_key(std::string_view key, std::string_view prefix) {
  if (!key.starts_with(prefix)) return false;
  // For prefix "..._L2luL1doYXQ_", a key of "/in/What?" leaves "_output_directory", which equals
  // no field.
  const std::string_view suffix = key.substr(prefix.size());
  for (const auto field : {kOutputDirectorySuffix, kOutputFileNameSuffix, kInputFileBehaviourSuffix,
                           kEnableCopyFsMetadataSuffix})
    if (suffix == field) return true;
  for (const auto type : common::kAllMediaTypes)
    if (suffix == directory_media_presets_key("", type)) return true;
  return false;
}

}  // namespace tw::features::watchdirectories
