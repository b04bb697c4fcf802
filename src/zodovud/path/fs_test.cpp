/*
 * Runs the file-system helpers against a real temporary folder, made anew for each fixture test,
 * and compares the error chains, outermost context first and cause last. Asynchronous helpers go
 * through the fixture's `run`, which finishes the coroutine before the test goes on; synchronous
 * ones are called directly. Access failures and full disks come from a fault hook that lasts as
 * long as its `ScopedFsFault` object, or from a kernel limit. The tests that change the
 * environment, the file-size limit or a signal handler change them for the whole process, so they
 * put them back before they assert on the outcome.
 */
#include "zodovud/path/fs.h"

#include "lib/runtime/block_on.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tw::zodovud::path {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// GoogleTest builds a new fixture object per test, so neither the folder nor the runtime carries
// over. TearDown runs before the members are destroyed, so the runtime still exists while the
// folder is removed.
class FsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    // `create_directories` accepts a directory that already exists, so a repeated name would
    // silently be shared with another run; two random numbers make that unlikely.
    root_ = fs::temp_directory_path() / ("tw-path-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(root_);
  }
  void TearDown() override {
    std::error_code ec;
    // The overload with an error code does not throw for a failed removal, so a cleanup problem
    // does not replace the test's own result.
    fs::remove_all(root_, ec);
  }
  template <class T>
  T run(boost::asio::awaitable<T> task) {
    // A test body is a plain function and cannot `co_await`, so the coroutine is driven to its end
    // here and its result handed back.
    return runtime::block_on(rt_.executor(), std::move(task));
  }
  // `rel` must be relative: an absolute one would replace `root_` and lead out of the test's
  // folder. A trailing slash is kept, which some tests rely on.
  std::string at(const std::string& rel) const { return (root_ / rel).string(); }
  void write(const std::string& rel, const std::string& text = "x") {
    // The unnamed stream is flushed and closed at the end of the statement, so the next call sees
    // the full text. The parent folder must exist already; otherwise nothing is written and
    // nothing reports it.
    std::ofstream(root_ / rel) << text;
  }

  runtime::Runtime rt_{{.worker_threads = 2}};
  fs::path root_;
};

// Takes the expected text from the same `Error` type, so expectations need not spell out the
// system's wording.
std::string os_text(int err) {
  return Error::os(err).message();
}

TEST_F(FsTest, ExistsTellsMissingFromUnreadable) {
  write("file");
  fs::create_directory(root_ / "dir");
  // `nowhere` is not created, so following this link ends in ENOENT and the answer below is false
  // although the link itself is there.
  fs::create_symlink(root_ / "nowhere", root_ / "dangling");
  EXPECT_EQ(run(fs_exists(rt_, at("file"))), true);
  EXPECT_EQ(run(fs_exists(rt_, at("dir"))), true);
  EXPECT_EQ(run(fs_exists(rt_, at("missing"))), false);
  EXPECT_EQ(run(fs_exists(rt_, at("missing/below"))), false);
  // The system reports ENOTDIR here rather than ENOENT, and that too must count as missing.
  EXPECT_EQ(run(fs_exists(rt_, at("file/below"))), false);  // a parent that is a file
  EXPECT_EQ(run(fs_exists(rt_, at("dangling"))), false);

  // Installed only after the real lookups, because from here on each "stat" step fails. `file`
  // does exist, so an error rather than false shows that a refused lookup is not mistaken for a
  // missing path.
  ScopedFsFault denied(
      [](std::string_view step, std::string_view) { return step == "stat" ? EACCES : 0; });
  auto r = run(fs_exists(rt_, at("file")));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().chain(),
            (std::vector<std::string>{"fs-exists-error path=" + at("file"), os_text(EACCES)}));
}

TEST_F(FsTest, APoolTaskThatThrowsFailsAsABackgroundTask) {
  // The hook throws at whichever step comes first. The text "boom" must not reach the caller: the
  // chain holds the helper's own context over the fixed background-task text.
  ScopedFsFault faulty(
      [](std::string_view, std::string_view) -> int { throw std::runtime_error("boom"); });
  auto r = run(fs_remove_dir_all(rt_, at("d")));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().chain(), (std::vector<std::string>{"fs-remove-dir-error path=" + at("d"),
                                                         "background task failed"}));
  auto m = run(fs_file_metadata(rt_, at("f")));
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().message(), "fs-metadata-error path=" + at("f"));
}

TEST_F(FsTest, CreateDirAll) {
  ASSERT_TRUE(run(fs_create_dir_all(rt_, at("a/b/c"))));
  EXPECT_TRUE(fs::is_directory(root_ / "a/b/c"));
  EXPECT_TRUE(run(fs_create_dir_all(rt_, at("a/b/c"))));  // existing: success
  // The trailing slash leaves an empty last component, which must not make the call fail.
  EXPECT_TRUE(run(fs_create_dir_all(rt_, at("a/b/d/"))));
  write("a/file");
  auto r = run(fs_create_dir_all(rt_, at("a/file/sub")));
  // A regular file stands where a parent directory is needed. The chain has two entries, the
  // context and the OS error under it.
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "fs-create-dir-error");
  EXPECT_EQ(r.error().chain().size(), 2u);
  // A path of a million parts, longer than any the system takes, is refused without a walk.
  std::string parts = at("deep");
  // Adds two bytes a million times, about 2,000,000 bytes in all, where Linux takes paths of at
  // most 4096.
  for (int i = 0; i < 1'000'000; ++i)
    parts += "/a";
  auto long_path = run(fs_create_dir_all(rt_, parts));
  ASSERT_FALSE(long_path);
  EXPECT_EQ(long_path.error().full_text(), "fs-create-dir-error: File name too long (os error 36)");
  // The first component alone would have been a valid name, so its absence shows that nothing was
  // created before the refusal.
  EXPECT_FALSE(fs::exists(root_ / "deep"));
}

TEST_F(FsTest, RemoveDirAllRemovesLinksAsLinksAndKeepsTheirTargets) {
  fs::create_directories(root_ / "outside/deep");
  write("outside/deep/keep");
  fs::create_directories(root_ / "tree/sub/subsub");
  write("tree/sub/subsub/f");
  fs::create_directory_symlink(root_ / "outside", root_ / "tree/sub/to-outside");
  fs::create_symlink(root_ / "outside/deep/keep", root_ / "tree/file-link");
  ASSERT_TRUE(run(fs_remove_dir_all(rt_, at("tree"))));
  // `symlink_status` looks at the name itself and does not follow it, so even a link left dangling
  // would be noticed.
  EXPECT_FALSE(fs::exists(fs::symlink_status(root_ / "tree")));
  EXPECT_TRUE(fs::exists(root_ / "outside/deep/keep"));

  // A link given as the path goes, its target stays.
  fs::create_directory_symlink(root_ / "outside", root_ / "link");
  ASSERT_TRUE(run(fs_remove_dir_all(rt_, at("link"))));
  EXPECT_FALSE(fs::exists(fs::symlink_status(root_ / "link")));
  EXPECT_TRUE(fs::exists(root_ / "outside/deep/keep"));

  auto missing = run(fs_remove_dir_all(rt_, at("missing")));
  ASSERT_FALSE(missing);
  EXPECT_EQ(
      missing.error().chain(),
      (std::vector<std::string>{"fs-remove-dir-error path=" + at("missing"), os_text(ENOENT)}));
}

TEST_F(FsTest, RemoveDirAllStopsAtTheFirstEntryItCannotRemove) {
  fs::create_directories(root_ / "tree");
  write("tree/locked");
  // Fails a single unlink and lets every other step through. The comparison relies on the hook
  // being given the entry's full path, even though the walk works relative to directory handles.
  ScopedFsFault busy([this](std::string_view step, std::string_view p) {
    return step == "unlink" && p == at("tree/locked") ? EACCES : 0;
  });
  auto r = run(fs_remove_dir_all(rt_, at("tree")));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().chain().back(), os_text(EACCES));
  EXPECT_TRUE(fs::exists(root_ / "tree/locked"));
}

TEST_F(FsTest, RemoveFileQuotesThePath) {
  write("gone");
  ASSERT_TRUE(run(fs_remove_file(rt_, root_ / "gone")));
  EXPECT_FALSE(fs::exists(root_ / "gone"));
  // The name is say "hi"\x and is never created, so the removal fails with ENOENT. In the message
  // each quote becomes \" and the backslash becomes \\.
  const fs::path odd = root_ / "say \"hi\"\\x";
  auto r = run(fs_remove_file(rt_, odd));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "fs-remove-file-error path=\"" + root_.string() + "/say \\\"hi\\\"\\\\x\"");
  EXPECT_EQ(r.error().root_cause(), os_text(ENOENT));
}

TEST_F(FsTest, RenameReplacesEvenAReadOnlyTargetAndNamesBothPathsUnquoted) {
  write("from", "new");
  write("to", "old");
  // Renaming over a file needs write access to the folder, not to the file being replaced, so a
  // read-only target is no obstacle.
  fs::permissions(root_ / "to", fs::perms::owner_read);
  ASSERT_TRUE(run(fs_rename(rt_, at("from"), at("to"))));
  std::ifstream in(root_ / "to");
  std::string text;
  in >> text;
  EXPECT_EQ(text, "new");
  // The space in the target name shows that this context, unlike the one for removing a file, puts
  // no quotes around its paths.
  auto r = run(fs_rename(rt_, at("missing"), at("x y")));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "fs-rename-error from=" + at("missing") + " to=" + at("x y"));
}

TEST_F(FsTest, MetadataAndExecutableAcceptOnlyRegularFiles) {
  write("data", "12345");
  write("tool");
  // Gives `tool` mode 0700 and, on the next line, `data` mode 0600, so the execute bit is what
  // separates them in the checks below.
  fs::permissions(root_ / "tool", fs::perms::owner_all);
  fs::permissions(root_ / "data", fs::perms::owner_read | fs::perms::owner_write);
  fs::create_directory(root_ / "dir");
  fs::create_symlink(root_ / "tool", root_ / "tool-link");

  fs::create_symlink(root_ / "data", root_ / "data-link");
  for (const char* name : {"data", "data-link"}) {  // a link is read as its target
    auto m = run(fs_file_metadata(rt_, at(name)));
    ASSERT_TRUE(m) << name << ": " << m.error().debug_text();
    // For `data-link` this also proves that the link was followed: the link's own size would be
    // the length of the path it holds, not 5.
    EXPECT_EQ(m->size, 5u) << name;
    EXPECT_TRUE(S_ISREG(m->mode)) << name;
  }
  auto missing_metadata = run(fs_file_metadata(rt_, at("missing")));
  ASSERT_FALSE(missing_metadata);
  EXPECT_EQ(missing_metadata.error().chain(),
            (std::vector<std::string>{"fs-metadata-error path=" + at("missing"), os_text(ENOENT)}));
  EXPECT_EQ(run(fs_find_executable(rt_, at("tool"))), true);
  EXPECT_EQ(run(fs_find_executable(rt_, at("tool-link"))), true);  // links followed
  EXPECT_EQ(run(fs_find_executable(rt_, at("data"))), false);

  // One entry only: the metadata was read without trouble, so there is no OS error beneath the
  // refusal. Both helpers must answer with this same chain.
  const std::vector<std::string> not_a_file = {"path-is-not-a-file path=" + at("dir")};
  auto dir_metadata = run(fs_file_metadata(rt_, at("dir")));
  ASSERT_FALSE(dir_metadata);
  EXPECT_EQ(dir_metadata.error().chain(), not_a_file);
  auto dir_executable = run(fs_find_executable(rt_, at("dir")));
  ASSERT_FALSE(dir_executable);
  EXPECT_EQ(dir_executable.error().chain(), not_a_file);
  auto missing = run(fs_find_executable(rt_, at("missing")));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().chain(),
            (std::vector<std::string>{"fs-metadata-error path=" + at("missing"), os_text(ENOENT)}));
}

TEST_F(FsTest, PathsEqual) {
  write("file");
  fs::create_directory(root_ / "dir");
  fs::create_symlink(root_ / "dir", root_ / "dir-link");
  fs::create_hard_link(root_ / "file", root_ / "hard");
  struct Case {
    std::string a, b;
    bool equal;
  };
  // In the `dir-link/x` row nothing named `x` exists, so the existing part is resolved to `dir`
  // and `x` is added back, giving `dir/x` on both sides. The hard link has a canonical path of its
  // own and equals `file` only through its device and inode.
  const std::vector<Case> cases = {
      {at("file"), at("file"), true},
      {at("dir/../file"), at("file"), true},
      {at("dir-link/x"), at("dir/x"), true},      // missing tail below a link
      {at("dir-link"), at("dir") + "/", true},    // link and trailing slash
      {at("hard"), at("file"), true},             // one inode
      {at("missing//a"), at("missing/a"), true},  // lexical clean-up of what is missing
      {at("File"), at("file"), false},            // letter case matters here
      {at("Missing/A"), at("missing/a"), false},
      {at("dir"), at("file"), false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(fs_paths_equal(c.a, c.b), c.equal) << c.a << " vs " << c.b;
}

// The names in the test's folder, so that a leftover temporary file shows.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir))
    out.push_back(e.path().filename().string());
  // A directory is listed in no particular order, so the names are sorted to compare with a fixed
  // list.
  std::sort(out.begin(), out.end());
  return out;
}

// A file that cannot be opened reads as an empty string, which then fails the comparison with the
// expected text.
std::string read_whole(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST_F(FsTest, AnAtomicWriteReplacesTheFileOrLeavesItAsItWasWithNoFragment) {
  const fs::path target = root_ / "export.json";
  // Must be larger than one write block: the "write" fault below lets the first block through and
  // fails the second, so a text that fits in one block would be written successfully.
  const std::string big(200 * 1024, 'x');
  ASSERT_TRUE(fs_write_file_atomically(target, "first"));
  ASSERT_TRUE(fs_write_file_atomically(target, big));
  EXPECT_EQ(read_whole(target), big);
  ASSERT_TRUE(fs_write_file_atomically(target, "previous export"));
  EXPECT_EQ(names_in(root_), std::vector<std::string>{"export.json"});

  // A disk that fills after the first block, and each later step failing.
  for (const std::string step : {"create", "write", "fsync", "rename"}) {
    int writes = 0;
    ScopedFsFault fault([&](std::string_view s, std::string_view) {
      if (s != step) return 0;
      // For "write" the first call sees a count of 0 and answers 0, and the second sees 1 and
      // answers ENOSPC. For the other steps the left side is false, so their first call fails at
      // once. The count starts anew with each step.
      return s == "write" && writes++ == 0 ? 0 : ENOSPC;
    });
    auto r = fs_write_file_atomically(target, big);
    ASSERT_FALSE(r) << step;
    EXPECT_EQ(r.error().message(), os_text(ENOSPC)) << step;
    // The hook is still installed here, but these checks read through the standard library, which
    // does not ask it.
    EXPECT_EQ(read_whole(target), "previous export") << step;
    EXPECT_EQ(names_in(root_), std::vector<std::string>{"export.json"}) << step;
  }
}

// The file-size limit makes the kernel itself refuse the write part-way, as a full disk does.
TEST_F(FsTest, AnAtomicWriteRefusedByTheKernelPartWayLeavesTheTargetIntact) {
  const fs::path target = root_ / "export.json";
  ASSERT_TRUE(fs_write_file_atomically(target, "previous export"));
  struct rlimit old {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  // Writing past the limit raises SIGXFSZ, which ends the process by default. Ignored, it lets the
  // write fail with EFBIG instead, so this has to come before the limit is lowered.
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  // Lets 65,536 of the 204,800 bytes through. Only the soft limit changes, because a lowered hard
  // limit could not be raised again without privileges.
  small.rlim_cur = 64 * 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto r = fs_write_file_atomically(target, std::string(200 * 1024, 'x'));
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, old_handler);
  // A failing ASSERT leaves the test at once, so the limit and the handler are restored above it
  // and later tests in this process keep their normal ones.
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), os_text(EFBIG));
  EXPECT_EQ(read_whole(target), "previous export");
  EXPECT_EQ(names_in(root_), std::vector<std::string>{"export.json"});
}

TEST(FsJoinTest, JoinsAndRefusesTextThatIsNotUtf8) {
  EXPECT_EQ(fs_join_path_to_string({"databases_sqlite", "stores.db"}),
            "databases_sqlite/stores.db");
  EXPECT_EQ(fs_join_path_to_string({"a/", "b"}), "a/b");
  EXPECT_EQ(fs_join_path_to_string({"databases_sqlite", "/abs/x.db"}), "/abs/x.db");
  // The byte 0xff occurs nowhere in valid UTF-8. The error text carries it unchanged.
  auto bad = fs_join_path_to_string({"a", "b\xff"});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().chain(),
            (std::vector<std::string>{"path-to-str-error: paths=[\"a\", \"b\xff\"]"}));
}

TEST_F(FsTest, MoveToTrashUsesTheHomeTrashAndWrapsFailures) {
  const char* old = std::getenv("XDG_DATA_HOME");
  // Copied because `setenv` may invalidate the pointer from `getenv`. Afterwards `old` serves only
  // to tell a variable that was set, even to nothing, from one that was unset.
  const std::string saved = old ? old : "";
  ::setenv("XDG_DATA_HOME", at("data").c_str(), 1);
  write("clip.mp4");
  auto r = fs_move_to_trash(at("clip.mp4"));
  auto missing = fs_move_to_trash(at("missing"));
  if (old)
    ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
  else
    ::unsetenv("XDG_DATA_HOME");
  ASSERT_TRUE(r) << r.error().debug_text();
  // The home trash is the `Trash` folder under XDG_DATA_HOME, so the item lands inside the test's
  // folder and not in the user's real trash.
  EXPECT_TRUE(fs::exists(root_ / "data/Trash/files/clip.mp4"));
  EXPECT_TRUE(fs::exists(root_ / "data/Trash/info/clip.mp4.trashinfo"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "trash-delete-error path=" + at("missing"));
}

}  // namespace
}  // namespace tw::zodovud::path

namespace tw::zodovud::path {
namespace fs_read_text_test {

TEST_F(FsTest, ReadTextWantsAReadableFileOfUtf8) {
  write("ok.md", "# Licences\n\n\xc3\xa4\n");
  auto ok = run(fs_read_text(rt_, at("ok.md")));
  ASSERT_TRUE(ok) << ok.error().full_text();
  EXPECT_EQ(*ok, "# Licences\n\n\xc3\xa4\n");
  // 0xe9 opens a three-byte sequence in UTF-8, but the text ends right after it.
  write("bad.md", "caf\xe9");
  struct Row {
    std::string path;
    std::string cause;
  };
  // The last row names a directory, which Linux opens for reading but refuses to read with EISDIR.
  const Row rows[] = {
      {at("bad.md"), "stream did not contain valid UTF-8"},
      {at("missing.md"), os_text(ENOENT)},
      {root_.string(), os_text(EISDIR)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.path);
    auto r = run(fs_read_text(rt_, row.path));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().chain(),
              (std::vector<std::string>{"fs-read-text-error path=" + row.path, row.cause}));
  }
}

}  // namespace fs_read_text_test
}  // namespace tw::zodovud::path
