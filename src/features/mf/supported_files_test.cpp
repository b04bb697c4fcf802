/*
 * Runs the supported-file walk, filter and item matching against a real temporary tree, with
 * settings written to the store and file system failures injected where a test needs them. The
 * fixture builds the tree and the settings table first; a test then stores its settings, hands in
 * tagged items and reduces the result to relative paths and tags. Listing order belongs to the
 * file system, so most results are sorted before comparison, and one test derives the expected
 * order from its own listing. The last two tests check the matching and the extension lookup on
 * plain text, without touching the disk.
 */
#include "features/mf/supported_files.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "features/mf/handler_test_support.h"
#include "service/kv_store/kv_table.h"
#include "service/sql/test_support.h"
#include "zodovud/path/fs.h"

namespace tw::features::mf {
namespace {

using testing::HandlerFixture;
namespace fs = std::filesystem;
namespace source = common::source;

// A tree of real folders, files and links:
//   in/movie.MP4  in/a.png  in/b.mp4  in/notes.txt
//   in/sub/c.png  in/sub/deeper/d.png
//   in/link.mp4 -> out/e.mp4   in/linked -> out   in/dangling.png -> nothing.png
//   out/e.mp4  out/f.png
class SupportedFilesTest : public ::testing::Test {
 protected:
  // Folders come before files because opening an output stream does not create missing parent
  // folders. The dangling link's target is deliberately absent from the file list.
  void SetUp() override {
    for (const char* dir : {"in/sub/deeper", "out"})
      fs::create_directories(root() / dir);
    for (const char* file : {"in/movie.MP4", "in/a.png", "in/b.mp4", "in/notes.txt", "in/sub/c.png",
                             "in/sub/deeper/d.png", "out/e.mp4", "out/f.png"})
      std::ofstream(root() / file) << "x";
    fs::create_symlink(root() / "out/e.mp4", root() / "in/link.mp4");
    fs::create_directory_symlink(root() / "out", root() / "in/linked");
    fs::create_symlink(root() / "nothing.png", root() / "in/dangling.png");
    // The table must exist before a test calls set(). A fatal failure here keeps the test body
    // from running.
    auto init = h.run(usersettings::storage::user_settings_store_init_table(settings()));
    ASSERT_TRUE(init) << init.error().full_text();
  }

  fs::path root() const { return dir.path(); }
  std::string at(std::string_view rel) const { return (root() / rel).string(); }
  const usersettings::storage::Storage& settings() const {
    return h.handler_->user_settings_storage;
  }
  // No text deletes the key, which puts the setting back to its default. Deleting a key that was
  // not stored has to succeed too, because the table-driven test clears keys that its first case
  // has not set.
  void set(std::string_view key, const std::optional<std::string>& text) {
    auto r = text ? h.run(service::kv_store::kv_store_set_text(settings().table(), std::string(key),
                                                               *text))
                  : h.run(service::kv_store::kv_store_delete(settings().table(), std::string(key)));
    ASSERT_TRUE(r) << r.error().full_text();
  }
  // An item tagged through its presets, so that a result shows which item a path inherited.
  InputFile item(std::string_view rel, std::string tag) const {
    return InputFile{.absolute_path = at(rel), .presets_global = nlohmann::json(std::move(tag))};
  }
  // The default source brings neither a media-type restriction nor the removal of predicted
  // outputs, so a test that wants either must name its source.
  Result<std::vector<InputFile>> filter(std::vector<InputFile> items,
                                        common::MediaFileSource from = source::MainWindow{}) {
    return h.run(supported_files_filter(*h.handler_, std::move(items), std::move(from)));
  }
  // (path relative to the tree, tag) of each result.
  std::vector<std::pair<std::string, std::string>> tagged(const std::vector<InputFile>& files) {
    // Keeps the order and the duplicates of the result. The relative path is worked out from the
    // text alone, so a link stays under its own name instead of turning into its target.
    std::vector<std::pair<std::string, std::string>> out;
    for (const InputFile& f : files)
      out.emplace_back(fs::path(f.absolute_path).lexically_relative(root()).string(),
                       f.presets_global ? f.presets_global->get<std::string>() : "");
    return out;
  }

  service::sql::testing::TempDir dir{"supported-files"};
  HandlerFixture h;
};

using Tagged = std::vector<std::pair<std::string, std::string>>;

TEST_F(SupportedFilesTest, FilterTakesSupportedFilesAndFolderContentsByTheSettings) {
  // Each case is one batch: the handed-in items, the settings that differ from the defaults, the
  // source, the outputs predicted for running jobs, and the files that must come back with the tag
  // they carry.
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> items;  // (path, tag)
    std::map<std::string_view, std::string> settings;
    common::MediaFileSource from;
    std::vector<const char*> predicted;
    Tagged expected;  // in any order
  };
  // Leaves out videos, so movie.MP4, b.mp4 and link.mp4 drop out of a folder's contents while
  // a.png stays.
  const std::string image_only = R"(["image"])";
  // The handed-in folder is level 0 and passes 0 < 1; in/sub would be level 1 and fails 1 < 1, so
  // it is not entered. With depth 0 even the handed-in folder fails, and nothing is listed.
  const std::string limited1 = R"({"type":"limited","depth":1})";
  const std::string unlimited = R"({"type":"unlimited"})";
  // In the case listing files twice, "in" yields a.png, c.png and d.png, "in/sub" yields c.png and
  // d.png, and the file yields itself: six results. Each c.png matches its own item exactly and
  // gets tag "c"; each d.png takes "sub", the deepest handed-in folder above it. For the path
  // handed in twice, the walk runs once, and the matcher's index keeps the later item.
  const Case cases[] = {
      {"a file handed in is supported by its extension whatever the folder types",
       {{"in/movie.MP4", "m"}, {"in/notes.txt", "n"}},
       {{"drop_directories_media_types", image_only}},
       source::MainWindow{},
       {},
       {{"in/movie.MP4", "m"}}},
      {"a folder with image types yields its images; links to files count, to folders not, "
       "dangling links are skipped",
       {{"in", "in"}},
       {{"drop_directories_media_types", image_only}},
       source::MainWindow{},
       {},
       {{"in/a.png", "in"}}},
      {"limited 1 takes only the folder's own files, a link to a video under its own path",
       {{"in", "in"}},
       {{"drop_directories_depth", limited1}},
       source::MainWindow{},
       {},
       {{"in/a.png", "in"}, {"in/b.mp4", "in"}, {"in/link.mp4", "in"}, {"in/movie.MP4", "in"}}},
      {"limited 0 takes nothing from a folder",
       {{"in", "in"}, {"in/a.png", "a"}},
       {{"drop_directories_depth", R"({"type":"limited","depth":0})"}},
       source::MainWindow{},
       {},
       {{"in/a.png", "a"}}},
      {"unlimited walks the whole tree but never through the linked folder",
       {{"in", "in"}},
       {{"drop_directories_depth", unlimited}, {"drop_directories_media_types", image_only}},
       source::MainWindow{},
       {},
       {{"in/a.png", "in"}, {"in/sub/c.png", "in"}, {"in/sub/deeper/d.png", "in"}}},
      {"folders are not expanded when drop directories are off",
       {{"in", "in"}, {"out/f.png", "f"}},
       {{"enable_drop_directories", "false"}},
       source::MainWindow{},
       {},
       {{"out/f.png", "f"}}},
      {"a missing path is dropped and the rest goes on",
       {{"missing.png", "x"}, {"in/missing/a.png", "y"}, {"out/f.png", "f"}},
       {},
       source::MainWindow{},
       {},
       {{"out/f.png", "f"}}},
      {"a file handed in with its folder is listed twice with its own item; the deepest folder's "
       "item is inherited",
       {{"in", "in"}, {"in/sub", "sub"}, {"in/sub/c.png", "c"}},
       {{"drop_directories_depth", unlimited}, {"drop_directories_media_types", image_only}},
       source::MainWindow{},
       {},
       {{"in/a.png", "in"},
        {"in/sub/c.png", "c"},
        {"in/sub/c.png", "c"},
        {"in/sub/c.png", "c"},
        {"in/sub/deeper/d.png", "sub"},
        {"in/sub/deeper/d.png", "sub"}}},
      {"the later item of a path handed in twice wins",
       {{"out/f.png", "first"}, {"out/f.png", "second"}},
       {},
       source::MainWindow{},
       {},
       {{"out/f.png", "second"}}},
      {"a clipboard batch keeps only the clipboard's types, also for files handed in directly",
       {{"in/movie.MP4", "m"}, {"in/a.png", "a"}},
       {{"clipboard_auto_compression_media_types", image_only}},
       source::ClipboardMonitor{},
       {},
       {{"in/a.png", "a"}}},
      {"the clipboard types do not apply to other sources",
       {{"in/movie.MP4", "m"}},
       {{"clipboard_auto_compression_media_types", image_only}},
       source::MainWindow{},
       {},
       {{"in/movie.MP4", "m"}}},
      {"a watch-folder batch drops a predicted output",
       {{"out/e.mp4", "e"}, {"out/f.png", "f"}},
       {},
       source::WatchDirectories{},
       {"out/e.mp4"},
       {{"out/f.png", "f"}}},
      {"a main-window batch keeps a predicted output",
       {{"out/e.mp4", "e"}, {"out/f.png", "f"}},
       {},
       source::MainWindow{},
       {"out/e.mp4"},
       {{"out/e.mp4", "e"}, {"out/f.png", "f"}}},
  };
  // The cases share one settings table, so these keys are written or deleted before each case to
  // keep a value from reaching the next. A case that uses another setting needs its key here, or
  // the loop ignores it.
  const char* keys[] = {"enable_drop_directories", "drop_directories_depth",
                        "drop_directories_media_types", "clipboard_auto_compression_media_types"};
  for (const Case& c : cases) {
    for (const char* key : keys) {
      auto it = c.settings.find(key);
      set(key, it == c.settings.end() ? std::nullopt : std::optional(it->second));
    }
    // Predicted outputs are compared with found paths as plain text, so they must be absolute and
    // spelt as the walk spells them.
    std::vector<std::string> predicted;
    for (const char* p : c.predicted)
      predicted.push_back(at(p));
    // Replaces the whole map, so the predictions of the previous case are gone; a case without any
    // leaves an empty list.
    h.handler_->engine_state.output_files_predicted->with([&](auto& map) {
      map = {{"file_other", predicted}};
    });
    std::vector<InputFile> items;
    for (const auto& [path, tag] : c.items)
      items.push_back(item(path, tag));

    auto result = filter(std::move(items), c.from);
    ASSERT_TRUE(result) << c.name << ": " << result.error().full_text();
    auto got = tagged(*result);
    // Sorting removes no duplicates, so the comparison still checks how many times a file was
    // listed.
    std::ranges::sort(got);
    Tagged expected = c.expected;
    std::ranges::sort(expected);
    EXPECT_EQ(got, expected) << c.name;
  }
}

TEST_F(SupportedFilesTest, WithoutAStoredManifestNothingIsSupportedAndNothingFails) {
  // Without a manifest the mapping stays empty. The folder is still walked, but no extension is
  // found in the mapping, which gives an empty success instead of an error.
  h.f_.set_manifest(std::nullopt);
  auto result = filter({item("in", "in"), item("in/movie.MP4", "m")});
  ASSERT_TRUE(result) << result.error().full_text();
  EXPECT_TRUE(result->empty());
}

// The names of a folder in the order the file system lists them, so that the test knows the
// listing order it expects.
std::vector<std::string> listing(const fs::path& folder) {
  std::vector<std::string> names;
  DIR* d = ::opendir(folder.c_str());
  // The test relies on an unchanged folder listing its entries in the same order on both reads,
  // here and in the walk. Sorting the names would break the comparison.
  while (const dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n != "." && n != "..") names.emplace_back(n);
  }
  ::closedir(d);
  return names;
}

TEST_F(SupportedFilesTest, FolderEntriesComeInListingOrderBeforeSubFoldersTakenLastListedFirst) {
  // t/ holds files and three sub-folders, each with one file and, in one, a further folder.
  fs::path t = root() / "t";
  for (const char* d : {"t/s1/x", "t/s2", "t/s3"})
    fs::create_directories(root() / d);
  for (const char* f :
       {"t/1.png", "t/2.png", "t/3.png", "t/s1/a.png", "t/s1/x/b.png", "t/s2/c.png", "t/s3/d.png"})
    std::ofstream(root() / f) << "x";
  set("drop_directories_depth", R"({"type":"unlimited"})");

  // What the walk must give: a folder's files in listing order, then its sub-folders from the
  // last listed to the first, each the same way.
  std::vector<std::string> expected;
  std::vector<fs::path> stack{t};
  // If t lists s1, s2, s3, they are pushed in that order and popped from s3 back. After t's own
  // three files come d.png, c.png, a.png and then b.png, since x is popped only after s1 has been
  // listed in full.
  while (!stack.empty()) {
    fs::path folder = stack.back();
    stack.pop_back();
    for (const std::string& name : listing(folder)) {
      // This check follows links while the walk does not enter them; the two agree here because
      // the tree under t holds no links.
      if (fs::is_directory(folder / name))
        stack.push_back(folder / name);
      else
        expected.push_back((folder / name).string());
    }
  }

  // Calls the walk directly and compares without sorting, because the order itself is under test.
  auto found = h.run(supported_files_read_dir(settings(), h.f_.rt, {t.string()}, std::nullopt));
  ASSERT_TRUE(found) << found.error().full_text();
  EXPECT_EQ(*found, expected);
}

TEST_F(SupportedFilesTest, FileSystemFailuresFailTheWholeBatchNamingThePath) {
  struct Case {
    const char* step;
    std::string faulted;  // the path the step fails for
    std::string message;
  };
  // The faults cover opening a folder, reading its entries, the metadata of a found entry and of a
  // handed-in path, and a link's target. Only link.mp4 can reach the last step, since a target is
  // read only once the path itself has proved to be a link. Unlimited depth makes sure that in/sub
  // is read at all.
  const Case cases[] = {
      {"opendir", at("in"), "supported-files-read-dir-error path=" + at("in")},
      {"readdir", at("in/sub"), "supported-files-read-dir-entry-error path=" + at("in/sub")},
      {"lstat", at("in/a.png"), "supported-files-metadata-error path=" + at("in/a.png")},
      {"lstat", at("in"), "supported-files-metadata-error path=" + at("in")},
      {"stat", at("in/link.mp4"), "supported-files-symlink-target-error path=" + at("in/link.mp4")},
  };
  set("drop_directories_depth", R"({"type":"unlimited"})");
  for (const Case& c : cases) {
    // The fault lasts as long as this object, so each round removes its own before the next
    // begins. Zero lets a step go ahead; another value makes it fail with that error number.
    zodovud::path::ScopedFsFault fault([&](std::string_view step, std::string_view path) {
      return step == c.step && path == c.faulted ? EACCES : 0;
    });
    // out/f.png comes first and reads without trouble, yet its result is lost as well: one failure
    // leaves the batch with an error and no partial list.
    auto result = filter({item("out/f.png", "f"), item("in", "in")});
    ASSERT_FALSE(result) << c.message;
    const auto& chain = result.error().chain();
    // The chain runs from the outside in: the filter's key, the failed step with its path, then
    // the system error. The error number has to survive both added contexts.
    ASSERT_GE(chain.size(), 3u) << c.message;
    EXPECT_EQ(chain[0], kSupportedFilesFilterKey);
    EXPECT_EQ(chain[1], c.message);
    EXPECT_EQ(result.error().os_errno(), EACCES) << c.message;
  }
}

TEST_F(SupportedFilesTest, NotFoundWhileWalkingIsASkipNotAFailure) {
  // Both numbers count as not found: the entry itself is missing, or a part of its path is no
  // longer a folder.
  for (int err : {ENOENT, ENOTDIR}) {
    zodovud::path::ScopedFsFault fault([&](std::string_view step, std::string_view path) {
      // Imitates entries that vanish after the folder was listed: a.png fails at its own metadata,
      // while link.mp4 still reads as a link and fails at its target.
      return (step == "lstat" && path == at("in/a.png")) ||
                     (step == "stat" && path == at("in/link.mp4"))
                 ? err
                 : 0;
    });
    auto result = filter({item("in", "in")});
    ASSERT_TRUE(result) << result.error().full_text();
    auto got = tagged(*result);
    std::ranges::sort(got);
    // No depth is set, so the expected list also relies on the default depth stopping before
    // in/sub.
    EXPECT_EQ(got, (Tagged{{"in/b.mp4", "in"}, {"in/movie.MP4", "in"}})) << err;
  }
}

TEST(SupportedFilesMatchInput, ExactPathFirstThenTheDeepestContainingFolder) {
  auto tagged_item = [](std::string path, std::string tag) {
    return InputFile{.absolute_path = std::move(path), .presets_global = nlohmann::json(tag)};
  };
  // The two "bc" items name the same place in different spellings, and both texts are seven
  // characters long. Their components are equal, so they share one entry in the index, and at
  // equal length the later item, "bc2", takes it.
  const std::vector<InputFile> items = {
      tagged_item("/a", "a"),        tagged_item("/a/b", "ab"),     tagged_item("/a/b/c.png", "c"),
      tagged_item("/a/bc//", "bc1"), tagged_item("/a//bc/", "bc2"),
  };
  struct Case {
    const char* path;
    std::optional<std::string> tag;
  };
  // For /a/b/d/e.png both /a and /a/b contain the path, and the longer text wins, four characters
  // against two. /ab/x.png splits into the root, "ab" and "x.png", so the component "a" does not
  // match.
  const Case cases[] = {
      {"/a/b/c.png", "c"},                                  // exact match wins over the folders
      {"/a/b/d/e.png", "ab"},                               // deepest folder
      {"/a/x.png", "a"},           {"/a/bc/x.png", "bc2"},  // equally long: the later item
      {"/ab/x.png", std::nullopt},                          // a text prefix is not a folder
      {"/z.png", std::nullopt},
  };
  for (const Case& c : cases) {
    auto got = supported_files_match_input(c.path, items);
    // Must stop the test on a mismatch, because the tag is dereferenced below whenever an item was
    // found.
    ASSERT_EQ(got.has_value(), c.tag.has_value()) << c.path;
    if (!got) continue;
    // An inherited item is a copy that carries the found path, not the path of the folder it came
    // from.
    EXPECT_EQ(got->absolute_path, c.path);
    EXPECT_EQ(got->presets_global, nlohmann::json(*c.tag)) << c.path;
  }
}

TEST(MediaTypeFromPath, LowerCasedExtensionLookedUpInTheMapping) {
  // The keys are lower-case because the lookup lowers the path's extension and leaves the mapping
  // as it is. Each key has its own type, so a wrong lookup cannot pass for the right one.
  const remote_config_manifest::MediaTypesMapping mapping = {{"mp4", common::MediaType::video},
                                                             {"png", common::MediaType::image},
                                                             {"readme", common::MediaType::pdf},
                                                             {"", common::MediaType::gif}};
  struct Case {
    const char* path;
    std::optional<common::MediaType> type;
  };
  // a.b.Png shows that the last dot decides. "/" has no file name and must give no type, which
  // differs from a name that ends in a dot and does have an entry.
  const Case cases[] = {
      {"/in/movie.MP4", common::MediaType::video},
      {"/in/a.b.Png", common::MediaType::image},
      {"/in/README", common::MediaType::pdf},     // no dot: the whole name
      {"/in/trailing.", common::MediaType::gif},  // ends in a dot: the empty extension
      {"/in/x.mov", std::nullopt},
      {"/", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(media_type_from_path(c.path, mapping), c.type) << c.path;
}

}  // namespace
}  // namespace tw::features::mf
