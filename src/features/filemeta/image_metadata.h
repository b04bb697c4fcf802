// The EXIF metadata of image files, as post-processing copies it from an input to its output or
// clears it: read the metadata of one file, write it into another in place of that file's own,
// or clear a file's metadata. `Exiv2ImageMetadata` does this with exiv2, which tells the
// container format from the file's content; a format it cannot handle fails the call. Other
// metadata blocks (IPTC, XMP, ICC profiles) are left as they are.
//
//   Exiv2ImageMetadata io;
//   auto exif = io.read_metadata("/in/photo.jpg");
//   if (exif) io.write_metadata(*exif, "/cache/.tarnwhistle-tmp-run.photo.jpg");
//   io.clear_metadata("/cache/.tarnwhistle-tmp-run.other.jpg");
#pragma once

#include <memory>
#include <string>

#include "utils/error.h"

namespace Exiv2 {
class ExifData;
}

namespace tw::features::filemeta {

// One file's EXIF block, as read; shared and never changed once read.
struct ImageMetadata {
  std::shared_ptr<const Exiv2::ExifData> exif;
};

class ImageMetadataIo {
 public:
  virtual ~ImageMetadataIo() = default;
  virtual Result<ImageMetadata> read_metadata(const std::string& path) = 0;
  virtual Result<void> write_metadata(const ImageMetadata& metadata, const std::string& path) = 0;
  virtual Result<void> clear_metadata(const std::string& path) = 0;
};

// Errors: "image-metadata-read-error path={}", "image-metadata-write-error path={}",
// "image-metadata-clear-error path={}", each above exiv2's own message.
class Exiv2ImageMetadata final : public ImageMetadataIo {
 public:
  Exiv2ImageMetadata();
  Result<ImageMetadata> read_metadata(const std::string& path) override;
  Result<void> write_metadata(const ImageMetadata& metadata, const std::string& path) override;
  Result<void> clear_metadata(const std::string& path) override;
};

}  // namespace tw::features::filemeta
