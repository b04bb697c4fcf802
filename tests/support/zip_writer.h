// Test support: ZIP archives written byte by byte, so that a test can store any name (NUL bytes,
// separators, drive prefixes), Unix mode, flag and declared size, with entries compressed by
// zlib, libbz2, liblzma or libzstd.
//
//   std::string zip = tw::testing::zip_archive({{.name = "bin/tool", .data = "#!/bin/sh\n",
//                                                .unix_mode = 0100755}});
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tw::testing {

enum class ZipMethod : std::uint16_t {
  kStored = 0,
  kDeflate = 8,
  // Written as deflate data under the Deflate64 method number: enough for a reader to refuse it.
  kDeflate64 = 9,
  kBzip2 = 12,
  kLzma = 14,
  kZstd = 93,
  kXz = 95,
};

struct ZipEntry {
  std::string name;
  std::string data;
  ZipMethod method = ZipMethod::kDeflate;
  // Stored as made by Unix (file type and permission bits) when set.
  std::optional<std::uint32_t> unix_mode;
  // The uncompressed size written in the headers; the data's own size when unset.
  std::optional<std::uint64_t> declared_size;
  // Sets the encryption flag; the data stays as it is.
  bool encrypted = false;
  bool damage_crc = false;
  // Sizes in a zip64 extra field.
  bool zip64 = false;
};

std::string zip_archive(const std::vector<ZipEntry>& entries);

}  // namespace tw::testing
