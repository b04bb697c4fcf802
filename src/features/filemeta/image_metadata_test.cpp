/*
 * Exercises the exiv2 reader and writer on small generated images and on files it must refuse. The
 * parameterised test carries EXIF from one image to another and then clears it, once per container
 * format. The plain tests compare raw bytes, because what matters there is whether a file was
 * rewritten, which a second EXIF read would not show.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "features/filemeta/image_metadata.h"
#include "features/filemeta/test_images.h"
#include "service/sql/test_support.h"

namespace tw::features::filemeta {
namespace {

using service::sql::testing::TempDir;
using testing::exif_of;
using testing::make_image;
using testing::set_exif;

class ImageMetadataTest : public ::testing::TestWithParam<std::string> {
 protected:
  std::string path(const std::string& name) { return (dir_.path() / name).string(); }
  TempDir dir_{"filemeta"};
  Exiv2ImageMetadata io_;
};

TEST_P(ImageMetadataTest, CopiesTheInputsExifInPlaceOfTheOutputsOwnAndClearsIt) {
  const std::string in = path("in" + GetParam());
  const std::string out = path("out" + GetParam());
  ASSERT_TRUE(make_image(in));
  ASSERT_TRUE(make_image(out));
  // The two files get different tags, so a merge can be told from a replacement: after the copy,
  // Software must be gone from the output.
  set_exif(in, {{"Exif.Image.Artist", "Input Artist"}, {"Exif.Image.Make", "Camera"}});
  set_exif(out, {{"Exif.Image.Software", "encoder"}});

  auto exif = io_.read_metadata(in);
  ASSERT_TRUE(exif) << exif.error().full_text();
  ASSERT_TRUE(io_.write_metadata(*exif, out));
  auto copied = exif_of(out);
  EXPECT_EQ(copied["Exif.Image.Artist"], "Input Artist");
  EXPECT_EQ(copied["Exif.Image.Make"], "Camera");
  EXPECT_EQ(copied.count("Exif.Image.Software"), 0u);
  EXPECT_EQ(exif_of(in).count("Exif.Image.Software"), 0u);  // the input is never changed

  ASSERT_TRUE(io_.clear_metadata(out));
  EXPECT_EQ(exif_of(out), (std::map<std::string, std::string>{}));
}

// The suffix drops the leading dot, since a gtest parameter name may hold just letters, digits and
// underscores: ".jpg" becomes "jpg".
INSTANTIATE_TEST_SUITE_P(Formats, ImageMetadataTest, ::testing::Values(".jpg", ".png"),
                         [](const auto& info) { return info.param.substr(1); });

std::string bytes_of(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Clearing a file that holds no EXIF leaves it as it was, while a block that the reader cannot
// decode still goes: it may hold what the user asked to be removed.
TEST(ImageMetadata, ClearingLeavesAFileWithoutExifAsItWasAndDropsAnUndecodableBlock) {
  TempDir dir("filemeta");
  const std::string plain = (dir.path() / "plain.jpg").string();
  ASSERT_TRUE(make_image(plain));
  const std::string before = bytes_of(plain);
  // Clearing skips the rewrite only if no EXIF is decoded and the bytes do not name it, so the
  // generated image must meet that condition first.
  ASSERT_EQ(before.find("Exif"), std::string::npos);
  // The write time also catches a rewrite that happens to produce the same bytes.
  const auto written = std::filesystem::last_write_time(plain);
  Exiv2ImageMetadata io;
  ASSERT_TRUE(io.clear_metadata(plain));
  EXPECT_EQ(bytes_of(plain), before);
  EXPECT_EQ(std::filesystem::last_write_time(plain), written);

  // An APP1 block right after the start marker whose first directory claims more entries than
  // the block holds.
  const std::string broken = (dir.path() / "broken.jpg").string();
  // The explicit length of 16 keeps the embedded zero bytes, at which a plain literal would be
  // cut. The last two bytes are the entry count, 0xFFFF or 65535.
  const std::string block =
      std::string("Exif\0\0II*\0\x08\0\0\0\xFF\xFF", 16) + "GPS 51.5N lost entries";
  // A JPEG segment's length counts its own two bytes but not the marker: 16 + 22 + 2 = 40, stored
  // high byte first as 0x00 0x28.
  const std::size_t length = block.size() + 2;
  std::string app1 = "\xFF\xE1";
  app1 += static_cast<char>(length >> 8);
  app1 += static_cast<char>(length & 0xFF);
  std::ofstream(broken, std::ios::binary) << before.substr(0, 2) + app1 + block + before.substr(2);
  // The read succeeds despite the damaged directory, so clearing cannot rely on a read error to
  // notice the block.
  auto read = io.read_metadata(broken);
  ASSERT_TRUE(read) << read.error().full_text();
  ASSERT_TRUE(io.clear_metadata(broken));
  EXPECT_EQ(bytes_of(broken).find("GPS 51.5N"), std::string::npos);
}

TEST(ImageMetadata, AFormatItCannotHandleOrAMissingFileFailsEachCall) {
  TempDir dir("filemeta");
  const std::string text = (dir.path() / "notes.txt").string();
  std::ofstream(text) << "not an image";
  const std::string missing = (dir.path() / "gone.jpg").string();
  Exiv2ImageMetadata io;
  for (const std::string& p : {text, missing}) {
    auto read = io.read_metadata(p);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message(), "image-metadata-read-error path=\"" + p + "\"");
    EXPECT_EQ(io.clear_metadata(p).error().message(),
              "image-metadata-clear-error path=\"" + p + "\"");
    // The empty metadata plays no part here: opening the file fails before the EXIF pointer is
    // looked at.
    EXPECT_EQ(io.write_metadata(ImageMetadata{}, p).error().message(),
              "image-metadata-write-error path=\"" + p + "\"");
  }
  std::ifstream back(text);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(back), {}), "not an image");
}

}  // namespace
}  // namespace tw::features::filemeta
