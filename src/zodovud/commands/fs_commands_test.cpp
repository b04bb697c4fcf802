#include "zodovud/commands/fs_commands.h"

#include "lib/runtime/block_on.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>

#include <sys/stat.h>

namespace tw::zodovud::commands {
namespace {

namespace fs = std::filesystem;

class FsCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    root_ =
        fs::temp_directory_path() / ("tw-fs-cmd-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(root_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::permissions(root_, fs::perms::owner_all, ec);
    fs::remove_all(root_, ec);
  }
  std::string at(const std::string& rel) const { return (root_ / rel).string(); }
  void touch(const std::string& rel) { std::ofstream(root_ / rel) << "x"; }

  std::vector<ZodovudFsDirEntry> list(const std::string& rel) {
    auto r = runtime::block_on(rt_.executor(), zodovud_fs_read_dir(rt_, at(rel)));
    EXPECT_TRUE(r) << r.error().debug_text();
    auto v = r.value_or(std::vector<ZodovudFsDirEntry>{});
    std::ranges::sort(v, {}, &ZodovudFsDirEntry::name);
    return v;
  }
  Result<void> mkdir(const std::string& path, bool recursive) {
    return runtime::block_on(rt_.executor(), zodovud_fs_mkdir(rt_, path, recursive));
  }
  Result<void> remove(const std::string& path, bool recursive, BlockingStepHook hook = {}) {
    return runtime::block_on(rt_.executor(),
                             zodovud_fs_remove(rt_, path, recursive, std::move(hook)));
  }

  runtime::Runtime rt_{{.worker_threads = 2}};
  fs::path root_;
};

std::string os_text(int err) {
  return Error::os(err).message();
}

TEST_F(FsCommandsTest, ListingFlagsEachEntryKindOnceAndNeverFollowsLinks) {
  fs::create_directories(root_ / "d/sub");
  touch("d/file");
  touch("target");
  fs::create_directory_symlink(root_ / "d/sub", root_ / "d/link-to-dir");
  fs::create_symlink(root_ / "gone", root_ / "d/dangling");
  ::mkfifo(at("d/fifo").c_str(), 0600);
  using E = ZodovudFsDirEntry;
  EXPECT_THAT(list("d"), ::testing::ElementsAre(
                             E{"dangling", false, false, true}, E{"fifo", true, false, false},
                             E{"file", true, false, false}, E{"link-to-dir", false, false, true},
                             E{"sub", false, true, false}));
  EXPECT_EQ(wire::write_json(E{"a", true, false, false}),
            R"({"name":"a","isFile":true,"isDirectory":false,"isSymlink":false})");
}

TEST_F(FsCommandsTest, ListingAnEmptyDirectoryIsEmptyAndNonUtf8NamesArriveWithReplacement) {
  fs::create_directories(root_ / "empty");
  EXPECT_TRUE(list("empty").empty());
  fs::create_directories(root_ / "odd");
  touch(
      "odd/a\xff"
      "b");
  auto v = list("odd");
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0].name,
            "a\xEF\xBF\xBD"
            "b");
}

TEST_F(FsCommandsTest, AHugePathFromTheFrontEndIsQuotedShort) {
  const std::string huge = at(std::string(10 * 1024 * 1024, 'h'));
  auto r = runtime::block_on(rt_.executor(), zodovud_fs_read_dir(rt_, huge));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().chain().at(1), "zodovud-fs-read-dir path=" + huge.substr(0, 200) + "\u2026(" +
                                         std::to_string(huge.size()) + " bytes)");
  EXPECT_LT(r.error().debug_text().size(), 1024u);
}

TEST_F(FsCommandsTest, ListingAFileOrAMissingPathFailsWithTheOpenStep) {
  touch("file");
  for (auto [rel, err] : {std::pair{"file", ENOTDIR}, std::pair{"missing", ENOENT}}) {
    auto r = runtime::block_on(rt_.executor(), zodovud_fs_read_dir(rt_, at(rel)));
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error().chain(),
                ::testing::ElementsAre("zodovud-fs-read-dir-error",
                                       "zodovud-fs-read-dir path=" + at(rel), os_text(err)));
  }
}

TEST_F(FsCommandsTest, MkdirFollowsTheRecursiveFlag) {
  fs::create_directories(root_ / "a");
  // Existing directory: null with recursive, the single-directory step without.
  EXPECT_TRUE(mkdir(at("a"), true));
  auto again = mkdir(at("a"), false);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().debug_text(),
            "zodovud-fs-mkdir-error\n\nCaused by:\n    0: "
            "zodovud-fs-mkdir path=" +
                at("a") + "\n    1: " + os_text(EEXIST));
  // Missing ancestors.
  auto deep = mkdir(at("a/b/c"), false);
  ASSERT_FALSE(deep);
  EXPECT_THAT(deep.error().chain(),
              ::testing::ElementsAre("zodovud-fs-mkdir-error",
                                     "zodovud-fs-mkdir path=" + at("a/b/c"), os_text(ENOENT)));
  EXPECT_TRUE(mkdir(at("a/b/c"), true));
  EXPECT_TRUE(fs::is_directory(root_ / "a/b/c"));
  // A file where the directory should be.
  touch("f");
  for (const char* rel : {"f", "f/sub"}) {
    auto r = mkdir(at(rel), true);
    ASSERT_FALSE(r) << rel;
    EXPECT_EQ(r.error().chain().at(1), "zodovud-fs-mkdir-recursive path=" + at(rel));
  }
}

TEST_F(FsCommandsTest, RemovingAMissingPathAnswersNullWhateverTheFlag) {
  for (bool recursive : {false, true}) {
    EXPECT_TRUE(remove(at("missing"), recursive));
    EXPECT_TRUE(remove(at("no/such/parent"), recursive));
  }
  touch("file");
  EXPECT_TRUE(remove(at("file/below"), false));  // a file as a parent: nothing there either
  EXPECT_TRUE(fs::exists(root_ / "file"));
}

TEST_F(FsCommandsTest, RemovingFilesAndDirectories) {
  touch("file");
  touch("readonly");
  fs::permissions(root_ / "readonly", fs::perms::owner_read);
  EXPECT_TRUE(remove(at("file"), true));
  EXPECT_TRUE(remove(at("readonly"), false));
  EXPECT_FALSE(fs::exists(root_ / "file"));
  EXPECT_FALSE(fs::exists(root_ / "readonly"));

  fs::create_directories(root_ / "empty");
  EXPECT_TRUE(remove(at("empty"), false));
  EXPECT_FALSE(fs::exists(root_ / "empty"));

  fs::create_directories(root_ / "full/inner");
  touch("full/inner/x");
  auto r = remove(at("full"), false);
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().chain(), ::testing::ElementsAre("zodovud-fs-remove-error",
                                                        "zodovud-fs-remove-dir path=" + at("full"),
                                                        os_text(ENOTEMPTY)));
  EXPECT_TRUE(fs::exists(root_ / "full/inner/x"));
  EXPECT_TRUE(remove(at("full"), true));
  EXPECT_FALSE(fs::exists(root_ / "full"));
}

TEST_F(FsCommandsTest, LinksAreRemovedAsLinksAndTheirTargetsStay) {
  fs::create_directories(root_ / "keep/deep");
  touch("keep/deep/precious");
  touch("keepfile");
  fs::create_symlink(root_ / "keepfile", root_ / "to-file");
  fs::create_symlink(root_ / "gone", root_ / "dangling");
  fs::create_directory_symlink(root_ / "keep", root_ / "to-dir");
  for (const char* rel : {"to-file", "dangling", "to-dir"}) {
    EXPECT_TRUE(remove(at(rel), false)) << rel;
    EXPECT_EQ(fs::symlink_status(root_ / rel).type(), fs::file_type::not_found) << rel;
  }
  // Inside a tree removed recursively.
  fs::create_directories(root_ / "tree/sub");
  fs::create_directory_symlink(root_ / "keep", root_ / "tree/sub/to-dir");
  fs::create_symlink(root_ / "keepfile", root_ / "tree/to-file");
  EXPECT_TRUE(remove(at("tree"), true));
  EXPECT_FALSE(fs::exists(root_ / "tree"));
  EXPECT_TRUE(fs::exists(root_ / "keep/deep/precious"));
  EXPECT_TRUE(fs::exists(root_ / "keepfile"));
}

TEST_F(FsCommandsTest, AFaultedPoolTaskFailsItsStepAsBackgroundTaskFailed) {
  fs::create_directories(root_ / "d");
  struct Case {
    std::string faulted;
    std::string step;
  };
  for (const Case& c :
       {Case{"zodovud-fs-remove-metadata", "zodovud-fs-remove-metadata"},
        Case{"zodovud-fs-remove-dir-recursive", "zodovud-fs-remove-dir-recursive"}}) {
    auto r = remove(at("d"), true, [&](std::string_view step) {
      if (step == c.faulted) throw std::runtime_error("pool task died");
    });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().debug_text(), "zodovud-fs-remove-error\n\nCaused by:\n    0: " + c.step +
                                          " path=" + at("d") + "\n    1: background task failed");
  }
  EXPECT_TRUE(fs::exists(root_ / "d"));
  auto listed =
      runtime::block_on(rt_.executor(), zodovud_fs_read_dir(rt_, at("d"), [](std::string_view) {
                          throw std::runtime_error("pool task died");
                        }));
  ASSERT_FALSE(listed);
  EXPECT_THAT(listed.error().chain(), ::testing::ElementsAre("zodovud-fs-read-dir-error",
                                                             "zodovud-fs-read-dir path=" + at("d"),
                                                             "background task failed"));
}

}  // namespace
}  // namespace tw::zodovud::commands
