// The benchmarks' many small inputs: `count` valid 1x1 PNGs in `dir`, named `{prefix}{i:05}.png`,
// and the previews' stand-in ffmpeg, which writes its last argument (the preview's path) and
// nothing else, so that the measured work is the program's own.
//
//   const auto paths = write_tiny_pngs(dir / "pngs", 10'000, "img-");
//   auto served = ServedHarness::create(dir, secret, write_stand_in_ffmpeg(dir));
#pragma once

#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace tw::testing::e2e {

inline constexpr unsigned char kTinyPng[] = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48,
    0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00,
    0x00, 0x1f, 0x15, 0xc4, 0x89, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x44, 0x41, 0x54, 0x78,
    0x9c, 0x63, 0xf8, 0xcf, 0xc0, 0xf0, 0x1f, 0x00, 0x05, 0x00, 0x01, 0xff, 0x89, 0x99,
    0x3d, 0x1d, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

inline std::vector<std::string> write_tiny_pngs(const std::filesystem::path& dir, int count,
                                                const std::string& prefix) {
  std::filesystem::create_directories(dir);
  std::vector<std::string> paths;
  paths.reserve(count);
  for (int i = 0; i < count; ++i) {
    const std::filesystem::path path = dir / fmt::format("{}{:05}.png", prefix, i);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(kTinyPng), sizeof kTinyPng);
    paths.push_back(path.string());
  }
  return paths;
}

inline std::string write_stand_in_ffmpeg(const std::filesystem::path& dir) {
  const std::filesystem::path script = dir / "ffmpeg";
  std::ofstream(script) << "#!/bin/sh\nfor a; do out=\"$a\"; done\n: > \"$out\"\n";
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  return script.string();
}

}  // namespace tw::testing::e2e
