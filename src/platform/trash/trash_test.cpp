/*
 * Runs trash_put on a throwaway tree and checks where the item lands, what its info file says and
 * what stays put on failure. The fixture makes "data" the data home and has an injected device_of
 * report everything under "vol" as a second file system, so the volume trash is reached without a
 * mount. The clock is fixed at one instant, and date() formats that same instant in local time, so
 * whole info files can be compared as text.
 */
#include "platform/trash/trash.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

namespace tw::platform::trash {
namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class TrashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    // Links in the temporary path are resolved up front, so the paths a test expects are the real
    // ones. The random suffix keeps parallel runs apart.
    root_ = fs::canonical(fs::temp_directory_path()) /
            ("tw-trash-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(root_ / "data");
    fs::create_directories(root_ / "vol/sub");
    options_.data_home = root_ / "data";
    options_.uid = ::getuid();
    options_.clock = [] { return std::chrono::system_clock::from_time_t(1'700'000'000); };
    // Everything below "vol" counts as a second file system; its top directory is "vol".
    options_.device_of = [this](const fs::path& p) -> Result<dev_t> {
      struct stat st {};
      // A missing path must give an error here, since the comparison below works on text alone and
      // would give it a device number.
      if (::lstat(p.c_str(), &st) != 0) return fail(Error::last_os());
      // For "vol/sub/a" this is "sub/a" and for "vol" itself ".", both device 2; "data" gives
      // "../data" and so device 1.
      const auto rel = p.lexically_relative(root_ / "vol");
      return !rel.empty() && *rel.begin() != ".." ? dev_t{2} : dev_t{1};
    };
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  fs::path touch(const std::string& rel) {
    std::ofstream(root_ / rel) << "x";
    return root_ / rel;
  }
  std::string date() const {
    const std::time_t t = 1'700'000'000;
    std::tm local{};
    ::localtime_r(&t, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    return text;
  }

  std::string uid() const { return std::to_string(::getuid()); }

  fs::path root_;
  TrashOptions options_;
};

TEST_F(TrashTest, AHomeFileGoesToTheHomeTrashWithItsInfo) {
  const fs::path file = touch("my clip%.mp4");
  auto item = trash_put(file.string(), options_);
  ASSERT_TRUE(item) << item.error().debug_text();
  const fs::path trash = root_ / "data/Trash";
  EXPECT_EQ(item->file, trash / "files/my clip%.mp4");
  EXPECT_FALSE(fs::exists(file));
  EXPECT_TRUE(fs::exists(trash / "files/my clip%.mp4"));
  EXPECT_EQ(read(trash / "info/my clip%.mp4.trashinfo"),
            "[Trash Info]\nPath=" + trash_percent_encode(file.string()) +
                "\nDeletionDate=" + date() + "\n");
  // The comparison above uses the encoder for its expected text too, so this pins the output
  // itself: a space becomes %20 and "%" becomes %25.
  EXPECT_NE(trash_percent_encode(file.string()).find("my%20clip%25.mp4"), std::string::npos);
  EXPECT_EQ(fs::status(trash).permissions() & fs::perms::all, fs::perms::owner_all);

  // A second item of the same name takes the next free name.
  touch("my clip%.mp4");
  auto second = trash_put(file.string(), options_);
  ASSERT_TRUE(second);
  // The number goes after the whole name, extension included, and the info file takes the numbered
  // name as well.
  EXPECT_EQ(second->name, "my clip%.mp4.2");
  EXPECT_TRUE(fs::exists(trash / "info/my clip%.mp4.2.trashinfo"));
}

TEST_F(TrashTest, ALinkIsTrashedAsTheLink) {
  const fs::path target = touch("target");
  fs::create_symlink(target, root_ / "link");
  ASSERT_TRUE(trash_put((root_ / "link").string(), options_));
  EXPECT_TRUE(fs::exists(target));
  EXPECT_TRUE(fs::is_symlink(root_ / "data/Trash/files/link"));
}

TEST_F(TrashTest, AFileOnAnotherVolumeGoesToThatVolumesOwnTrash) {
  const fs::path file = touch("vol/sub/a.png");
  auto item = trash_put(file.string(), options_);
  ASSERT_TRUE(item) << item.error().debug_text();
  const fs::path trash = root_ / ("vol/.Trash-" + uid());
  EXPECT_EQ(item->trash_directory, trash);
  EXPECT_TRUE(fs::exists(trash / "files/a.png"));
  EXPECT_EQ(read(trash / "info/a.png.trashinfo"),
            "[Trash Info]\nPath=sub/a.png\nDeletionDate=" + date() + "\n");
  EXPECT_EQ(fs::status(trash).permissions() & fs::perms::all, fs::perms::owner_all);
  // The home trash is not even created for an item of another volume.
  EXPECT_FALSE(fs::exists(root_ / "data/Trash"));
}

TEST_F(TrashTest, AnAdministratorsStickyTrashIsUsedAndAPlainOneIsNot) {
  fs::create_directory(root_ / "vol/.Trash");
  // The mode is set in a separate step because the umask can take bits from a newly created
  // directory.
  fs::permissions(root_ / "vol/.Trash", fs::perms::all | fs::perms::sticky_bit);
  ASSERT_TRUE(trash_put(touch("vol/sub/a").string(), options_));
  EXPECT_TRUE(fs::exists(root_ / "vol/.Trash" / uid() / "files/a"));

  // The sticky directory and its contents go first, so the last check can tell that nothing was
  // put under the plain one.
  fs::remove_all(root_ / "vol/.Trash");
  fs::create_directory(root_ / "vol/.Trash");  // no sticky bit: not to be trusted
  ASSERT_TRUE(trash_put(touch("vol/sub/b").string(), options_));
  EXPECT_TRUE(fs::exists(root_ / ("vol/.Trash-" + uid()) / "files/b"));
  EXPECT_FALSE(fs::exists(root_ / "vol/.Trash" / uid()));
}

TEST_F(TrashTest, NoUsableTrashIsAClearErrorAndTheItemStays) {
  // With no "vol/.Trash" either, both places on this volume are ruled out, and the home trash is
  // on the other device.
  touch("vol/.Trash-" + uid());  // a file where the volume trash would be
  const fs::path file = touch("vol/sub/c");
  auto item = trash_put(file.string(), options_);
  ASSERT_FALSE(item);
  EXPECT_EQ(item.error().message(),
            "trash-no-usable-trash-directory topdir=" + (root_ / "vol").string());
  EXPECT_TRUE(fs::exists(file));
}

TEST_F(TrashTest, MissingItemsAndBareNamesAreRefused) {
  EXPECT_FALSE(trash_put((root_ / "missing").string(), options_));
  // The path exists, so it is refused for its last component, which is no name an item could have
  // in "files".
  auto dots = trash_put((root_ / "..").string(), options_);
  ASSERT_FALSE(dots);
  EXPECT_TRUE(dots.error().message().starts_with("trash-invalid-item"));
}

}  // namespace
}  // namespace tw::platform::trash
