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

INSTANTIATE_TEST_SUITE_P(Formats, ImageMetadataTest, ::testing::Values(".jpg", ".png"),
                         [](const auto& info) { return info.param.substr(1); });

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
    EXPECT_EQ(io.write_metadata(ImageMetadata{}, p).error().message(),
              "image-metadata-write-error path=\"" + p + "\"");
  }
  std::ifstream back(text);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(back), {}), "not an image");
}

}  // namespace
}  // namespace tw::features::filemeta
