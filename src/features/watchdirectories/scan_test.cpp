// The directory scan over real trees in a temporary folder, with options read from a real
// user-settings store and a stored manifest that maps mp4, png, gif and pdf.
#include "features/watchdirectories/scan.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <random>

#include <fcntl.h>
#include <sys/stat.h>

#include "features/remote_config_manifest/manifest_store.h"
#include "features/usersettings/test_support.h"
#include "lib/runtime/block_on.h"
#include "service/kv_store/kv_database.h"
#include "zodovud/path/fs.h"

namespace tw::features::watchdirectories {
namespace {

namespace fs = std::filesystem;
using common::MediaType;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAreArray;

// Gives each test its own folder and settings store. Tests name paths relative to the folder, with
// "" for the folder itself, and `at` and `rel` convert in the two directions.
class ScanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    // Two random numbers keep test processes running at the same time out of each other's folders.
    root_ = (fs::temp_directory_path() / ("tw-scan-" + std::to_string(rd()) + std::to_string(rd())))
                .string();
    fs::create_directories(root_);
    // Loading the scan options fails without a stored manifest, so this has to come before
    // `options`.
    settings_.store_manifest();
  }
  void TearDown() override {
    // The settings database's statements complete on the run time: its pool is closed and
    // drained while the run time still stands.
    run(service::kv_store::kv_store_close(settings_.db));
    // With an error code `remove_all` does not throw, so a failed clean-up does not fail the test.
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  template <class T>
  T run(boost::asio::awaitable<T> task) {
    return runtime::block_on(rt_.executor(), std::move(task));
  }
  // The root comes back without a trailing slash, so it equals the first entry of a scan's
  // directories.
  std::string at(const std::string& rel) const { return rel.empty() ? root_ : root_ + "/" + rel; }
  void write(const std::string& rel, const std::string& text = "x") {
    // Creating the parents here lets a single `write` build a nested path.
    fs::create_directories(fs::path(at(rel)).parent_path());
    std::ofstream(at(rel)) << text;
  }
  // Sends the settings through the store and the real loader, so the tests also cover how the
  // stored JSON becomes options. It throws on failure because the fatal assertions need a function
  // returning void; the framework reports the exception as a failed test.
  WatchScanOptions options(const std::string& depth_json,
                           const std::string& types_json = R"(["video","image","gif","pdf"])") {
    settings_.put("drop_directories_depth", depth_json);
    settings_.put("drop_directories_media_types", types_json);
    auto o = settings_.run(watch_directories_load_scan_options(settings_.store));
    if (!o) throw std::runtime_error(o.error().full_text());
    return *o;
  }
  Result<DirectoryScanResult> scan(const std::string& start_rel, const WatchScanOptions& o) {
    return run(watch_directories_scan_directory(rt_, root_, at(start_rel), o));
  }
  std::vector<std::string> rel(const std::vector<std::string>& paths) const {
    std::vector<std::string> out;
    for (const auto& p : paths)
      out.push_back(p == root_ ? "" : p.substr(root_.size() + 1));
    return out;
  }
  std::vector<std::string> rel(const std::vector<ScannedFile>& files) const {
    std::vector<std::string> paths;
    for (const auto& f : files)
      paths.push_back(f.path);
    return rel(paths);
  }
  // For files that must exist: an error, a vanished file and a missing identity all throw.
  FileIdentity identity_of(const std::string& rel_path) {
    auto fp = run(watch_directories_file_fingerprint(rt_, at(rel_path)));
    if (!fp || !*fp || !(*fp)->identity) throw std::runtime_error("no identity for " + rel_path);
    return *(*fp)->identity;
  }

  // Members are destroyed in reverse order, so `rt_` goes before `settings_`; the database must
  // already be closed by then, which `TearDown` does.
  usersettings::testing::SettingsFixture settings_;
  runtime::Runtime rt_{{.worker_threads = 2}};
  std::string root_;
};

constexpr char kLimited0[] = R"({"type":"limited","depth":0})";
constexpr char kLimited1[] = R"({"type":"limited","depth":1})";
constexpr char kLimited2[] = R"({"type":"limited","depth":2})";
constexpr char kUnlimited[] = R"({"type":"unlimited"})";

// One scan and its expected outcome; `start`, `files` and `directories` are relative to the test
// folder.
struct ScanCase {
  std::string name;
  std::string depth;
  std::string types;
  std::string start;
  std::vector<std::string> files;
  std::vector<std::string> directories;
};

TEST_F(ScanTest, DepthNamesAndMediaTypesDecideWhatIsTaken) {
  // Besides plain names the tree holds an upper-case extension, a name without a dot that equals
  // an extension, and one unmapped extension.
  for (const char* f : {"a.mp4", "CLIP.MP4", "mp4", "notes.txt", "anim.gif", "sub/b.png",
                        "sub/deep/c.pdf", "sub/deep/d.mp4"}) {
    write(f);
  }
  const std::string all = R"(["video","image","gif","pdf"])";
  // A directory just past the last listed level is still expected in the results. With limit 0 the
  // start is listed, so "sub" is reported, while the files beside it have depth 1 and are refused.
  // Starting at "sub" with limit 1 lists it as well, but its files have depth 2.
  const std::vector<ScanCase> cases = {
      {"limited 1 from the root",
       kLimited1,
       all,
       "",
       {"a.mp4", "CLIP.MP4", "mp4", "anim.gif"},
       {"", "sub"}},
      {"limited 0 takes no file", kLimited0, all, "", {}, {"", "sub"}},
      {"limited 2 reads one level down",
       kLimited2,
       all,
       "",
       {"a.mp4", "CLIP.MP4", "mp4", "anim.gif", "sub/b.png"},
       {"", "sub", "sub/deep"}},
      {"unlimited takes the whole tree",
       kUnlimited,
       all,
       "",
       {"a.mp4", "CLIP.MP4", "mp4", "anim.gif", "sub/b.png", "sub/deep/c.pdf", "sub/deep/d.mp4"},
       {"", "sub", "sub/deep"}},
      {"a start at the limit is read but none of its files taken",
       kLimited1,
       all,
       "sub",
       {},
       {"sub", "sub/deep"}},
      {"a disabled media type is left out",
       kUnlimited,
       R"(["video","image","pdf"])",
       "",
       {"a.mp4", "CLIP.MP4", "mp4", "sub/b.png", "sub/deep/c.pdf", "sub/deep/d.mp4"},
       {"", "sub", "sub/deep"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto found = scan(c.start, options(c.depth, c.types));
    ASSERT_TRUE(found) << found.error().full_text();
    EXPECT_THAT(rel(found->files), UnorderedElementsAreArray(c.files));
    const auto dirs = rel(found->directories);
    // Must be fatal, as `front` on an empty vector is undefined.
    ASSERT_FALSE(dirs.empty());
    EXPECT_EQ(dirs.front(), c.start);
    // Only the start has a fixed place; the others depend on the order in which the file system
    // lists them.
    EXPECT_THAT(dirs, UnorderedElementsAreArray(c.directories));
  }
}

TEST_F(ScanTest, FilesOfADirectoryFollowItsListingDepthFirst) {
  // One sub-folder per level, so the depth-first order is fixed whatever the listing order.
  write("x/y/z/3.png");
  // Files are written deepest first, so creation order cannot produce the expected order by
  // accident.
  write("x/y/2.png");
  write("x/1.png");
  auto found = scan("", options(kUnlimited));
  ASSERT_TRUE(found) << found.error().full_text();
  EXPECT_THAT(rel(found->directories), ElementsAre("", "x", "x/y", "x/y/z"));
  // A directory's files are added as soon as it is read, before anything below it is listed.
  EXPECT_THAT(rel(found->files), ElementsAre("x/1.png", "x/y/2.png", "x/y/z/3.png"));
}

TEST_F(ScanTest, LinksAndSpecialFilesAreSkippedOrFollowedOnce) {
  write("real/x.png");
  fs::create_directory_symlink(at("real"), at("linkdir"));
  fs::create_symlink(at("real/x.png"), at("linkfile.png"));
  // The names that should be skipped end in ".png" as well, so it is their kind that keeps them
  // out and not the media-type filter.
  fs::create_symlink(at("nowhere.png"), at("dangling.png"));
  ASSERT_EQ(::mkfifo(at("fifo.png").c_str(), 0600), 0);
  fs::create_symlink(at("fifo.png"), at("fifolink.png"));
  // The byte 0xFF cannot occur in UTF-8, so this regular file with a mapped extension is dropped
  // for its name alone.
  write("bad\xFF.png");

  auto found = scan("", options(kUnlimited));
  ASSERT_TRUE(found) << found.error().full_text();
  EXPECT_THAT(rel(found->directories), ElementsAre("", "real"));
  // The link is reported under its own path, so one file appears twice, with one identity.
  EXPECT_THAT(rel(found->files), UnorderedElementsAreArray({"real/x.png", "linkfile.png"}));
  for (const auto& f : found->files)
    EXPECT_EQ(f.identity, identity_of("real/x.png")) << f.path;

  // Made only after the scan, which it would end with an error: entries are classified before
  // their names are filtered, so the missing extension would not help.
  fs::create_symlink(at("loop"), at("loop"));
  // The last path goes through a regular file, which gives ENOTDIR where "missing" gives ENOENT;
  // both count as vanished.
  const std::vector<std::pair<std::string, WatchEntryKind>> kinds = {
      {"real", WatchEntryKind::Directory},
      {"real/x.png", WatchEntryKind::File},
      {"linkfile.png", WatchEntryKind::File},
      {"linkdir", WatchEntryKind::Other},
      {"fifo.png", WatchEntryKind::Other},
      {"fifolink.png", WatchEntryKind::Other},
      {"dangling.png", WatchEntryKind::Vanished},
      {"missing", WatchEntryKind::Vanished},
      {"real/x.png/below", WatchEntryKind::Vanished},
  };
  for (const auto& [path, kind] : kinds) {
    auto k = run(watch_directories_classify_entry(rt_, at(path)));
    ASSERT_TRUE(k) << path << ": " << k.error().full_text();
    EXPECT_EQ(*k, kind) << path;
  }
  auto loop = run(watch_directories_classify_entry(rt_, at("loop")));
  ASSERT_FALSE(loop);
  EXPECT_EQ(loop.error().message(), "watch-directories-symlink-target-error path=" + at("loop"));
  // The system error number must survive the added context, since callers tell absence from
  // failure by it.
  EXPECT_EQ(loop.error().os_errno(), ELOOP);
}

TEST_F(ScanTest, AStartThatNoLongerExistsGivesOnlyItself) {
  auto found = scan("gone", options(kUnlimited));
  ASSERT_TRUE(found) << found.error().full_text();
  EXPECT_THAT(found->files, IsEmpty());
  // Compared as full paths: the start is echoed as it was given, though nothing exists there.
  EXPECT_THAT(found->directories, ElementsAre(at("gone")));
}

// `step` names the file-system call to fail, `path` the entry relative to the test folder and
// `err` the code it fails with.
struct FaultCase {
  std::string step;
  std::string path;
  int err;
  // Empty: the scan succeeds without the faulted entry.
  std::string message;
};

TEST_F(ScanTest, ReadFailuresEndTheScanAndAbsenceSkipsTheEntry) {
  write("a.mp4");
  write("sub/b.png");
  // "a.mp4" is a regular file, so classification uses only `lstat` and the `stat` fault hits the
  // fingerprint; hence the file-metadata message. The "readdir" fault comes after a successful
  // open, which selects the read-dir-entry message.
  const std::vector<FaultCase> cases = {
      {"opendir", "sub", EACCES, "watch-directories-read-dir-error path="},
      {"readdir", "sub", EIO, "watch-directories-read-dir-entry-error path="},
      {"lstat", "a.mp4", EACCES, "watch-directories-metadata-error path="},
      {"stat", "a.mp4", EACCES, "watch-directories-file-metadata-error path="},
      {"lstat", "a.mp4", ENOENT, ""},
      {"stat", "a.mp4", ENOENT, ""},
  };
  const auto o = options(kUnlimited);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step + " " + c.path + " " + std::to_string(c.err));
    const std::string target = at(c.path);
    // The fault lasts for one pass of the loop and hits only the exact step and path; 0 lets the
    // call go ahead.
    zodovud::path::ScopedFsFault fault([&](std::string_view step, std::string_view path) {
      return step == c.step && path == target ? c.err : 0;
    });
    auto found = scan("", o);
    if (c.message.empty()) {
      ASSERT_TRUE(found) << found.error().full_text();
      // ENOENT from `lstat` makes the entry vanished at classification, ENOENT from `stat` only at
      // the fingerprint. Either way just that file is missing and the scan goes on into "sub".
      EXPECT_THAT(rel(found->files), ElementsAre("sub/b.png"));
      continue;
    }
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error().message(), c.message + target);
    // The context is added around the system error, which must remain readable as the root cause.
    EXPECT_EQ(found.error().root_cause(), Error::os(c.err).message());
  }
}

TEST_F(ScanTest, WithinDepthComparesWholeComponents) {
  using usersettings::DropDirectoriesDepth;
  const DropDirectoriesDepth one = usersettings::DropDirectoriesLimited{1};
  const DropDirectoriesDepth unlimited = usersettings::DropDirectoriesUnlimited{};
  EXPECT_EQ(watch_directories_relative_depth("/a", "/a/b"), 1u);
  // "/a/b" is a prefix of "/a/bc" as text but not by component, so a plain prefix test would be
  // wrong here.
  EXPECT_EQ(watch_directories_relative_depth("/a/b", "/a/bc"), std::nullopt);
  // Doubled and trailing slashes add no components, so this is the root itself at depth 0.
  EXPECT_EQ(watch_directories_relative_depth("/a/b", "/a//b/"), 0u);
  EXPECT_TRUE(watch_directories_within_depth("/a", "/a/b", one));
  EXPECT_FALSE(watch_directories_within_depth("/a", "/a/b/c", one));
  // Components are compared with case, so "/A" is not "/a"; the unlimited check below passes the
  // same path because it skips the comparison.
  EXPECT_FALSE(watch_directories_within_depth("/a", "/A/b", one));
  EXPECT_TRUE(watch_directories_within_depth("/a", "/A/b", unlimited));
}

TEST_F(ScanTest, ExtensionsAreLookedUpInLowerCaseOrWhole) {
  const auto o = options(kUnlimited, R"(["video","image"])");
  EXPECT_EQ(watch_directories_extension_media_type("/in/CLIP.MP4", o), MediaType::video);
  EXPECT_EQ(watch_directories_extension_media_type("/in/MP4", o), MediaType::video);
  // The gif type is not enabled in these options, yet the lookup still finds it: only
  // `watch_directories_matches_media_types` applies the enabled set, as the last check shows.
  EXPECT_EQ(watch_directories_extension_media_type("/in/a.gif", o), MediaType::gif);
  EXPECT_EQ(watch_directories_extension_media_type("/in/notes.txt", o), std::nullopt);
  EXPECT_TRUE(watch_directories_matches_media_types("/in/x.Png", o));
  EXPECT_FALSE(watch_directories_matches_media_types("/in/a.gif", o));
}

TEST_F(ScanTest, OptionsFailWithTheManifestStoresErrorUnchanged) {
  // No manifest is stored in this fixture, so the mapping cannot be loaded.
  usersettings::testing::SettingsFixture bare;
  auto expected = bare.run(
      remote_config_manifest::remote_config_manifest_get_media_types_mapping(bare.manifest_store));
  ASSERT_FALSE(expected);
  auto o = bare.run(watch_directories_load_scan_options(bare.store));
  ASSERT_FALSE(o);
  // Compares whole errors, so any context added by the loader would fail the test.
  EXPECT_EQ(o.error(), expected.error());
}

TEST_F(ScanTest, FingerprintsFollowTheFileNotTheName) {
  write("a.png", "hello");
  // A hard link and a symbolic link reach the same inode by different routes, so both must give
  // the same identity.
  fs::create_hard_link(at("a.png"), at("hard.png"));
  fs::create_symlink(at("a.png"), at("soft.png"));
  const auto original = identity_of("a.png");
  EXPECT_EQ(identity_of("hard.png"), original);
  EXPECT_EQ(identity_of("soft.png"), original);

  write("new.png", "other");
  // The name now leads to another inode. The old one is still held by "hard.png" and so cannot be
  // reused, which makes the identities differ even on a file system without birth times.
  fs::rename(at("new.png"), at("a.png"));
  EXPECT_NE(identity_of("a.png"), original);

  // Two writes within one second: the nanoseconds tell them apart.
  auto stamp = [&](long ns) {
    // Access time and write time get the same value; only the nanoseconds change between calls.
    const struct timespec times[2] = {{1'700'000'000, ns}, {1'700'000'000, ns}};
    ASSERT_EQ(::utimensat(AT_FDCWD, at("a.png").c_str(), times, 0), 0);
  };
  stamp(100);
  auto first = run(watch_directories_file_fingerprint(rt_, at("a.png")));
  stamp(200);
  auto second = run(watch_directories_file_fingerprint(rt_, at("a.png")));
  ASSERT_TRUE(first && *first && second && *second);
  // The length of "other", the content renamed onto this name.
  EXPECT_EQ((*first)->size, 5u);
  EXPECT_NE((*first)->modified, (*second)->modified);
  // Needs a temporary folder whose file system stores times to the nanosecond; a coarser one would
  // round both stamps alike.
  EXPECT_EQ((*second)->modified.value() - (*first)->modified.value(),
            std::chrono::nanoseconds(100));

  auto gone = run(watch_directories_file_fingerprint(rt_, at("missing.png")));
  // Tests the result, not the file: a missing file is a success holding an empty value.
  ASSERT_TRUE(gone);
  EXPECT_EQ(*gone, std::nullopt);
}

}  // namespace
}  // namespace tw::features::watchdirectories
