// Test images for the metadata tests: made with ffmpeg's generated sources, tagged with exiv2.
#pragma once

#include <gtest/gtest.h>
#include <exiv2/exiv2.hpp>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

namespace tw::features::filemeta::testing {

// A 16x16 image in the format the extension names (".jpg", ".png"); false when ffmpeg fails.
inline bool make_image(const std::filesystem::path& path) {
  const std::string command =
      "ffmpeg -loglevel error -y -f lavfi -i color=c=red:s=16x16 "
      "-frames:v 1 '" +
      path.string() + "' </dev/null";
  return std::system(command.c_str()) == 0 && std::filesystem::exists(path);
}

inline void set_exif(const std::filesystem::path& path,
                     const std::map<std::string, std::string>& tags) {
  auto image = Exiv2::ImageFactory::open(path.string());
  if (image.get() == nullptr) {
    ADD_FAILURE() << path;
    return;
  }
  image->readMetadata();
  Exiv2::ExifData data = image->exifData();
  for (const auto& [key, value] : tags)
    data[key] = value;
  image->setExifData(data);
  image->writeMetadata();
}

// key -> value of every EXIF tag of the file.
inline std::map<std::string, std::string> exif_of(const std::filesystem::path& path) {
  auto image = Exiv2::ImageFactory::open(path.string());
  if (image.get() == nullptr) {
    ADD_FAILURE() << path;
    return {};
  }
  image->readMetadata();
  std::map<std::string, std::string> out;
  for (const auto& d : image->exifData())
    out[d.key()] = d.toString();
  return out;
}

}  // namespace tw::features::filemeta::testing
