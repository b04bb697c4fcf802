/*
 * Runs automation submissions written as JSON through `mf_api_process_files` on a real runtime,
 * against files in a temporary folder, and compares the inputs or the failure text that come back.
 * A table row goes through `process`, which fills in the folder and parses the items, and its
 * expected side is filled in by the same `at`. Two tests put a fault into the file system calls to
 * reach failures that a real folder does not readily give.
 */
#include "features/mf/api/process_files.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "lib/runtime/block_on.h"
#include "utils/wire/wire.h"
#include "zodovud/path/fs.h"

namespace tw::features::mf::api {
namespace {

namespace fs = std::filesystem;

// GoogleTest builds a new fixture for each test, so tests share no folder or runtime. The rows of
// one table do share them, and what one row creates is still there for the next row and for checks
// after the loop.
class ProcessFilesTest : public ::testing::Test {
 protected:
  ProcessFilesTest() {
    std::random_device rd;
    // Two random numbers in the name keep test processes that run at the same time out of each
    // other's folder.
    root_ =
        fs::temp_directory_path() / ("tw-mf-api-" + std::to_string(rd()) + std::to_string(rd()));
    // This also creates `root_` itself, which must exist before the streams below open, as opening
    // a file creates no directories.
    fs::create_directories(root_ / "folder");
    std::ofstream(root_ / "a.mp4") << "a";
    std::ofstream(root_ / "b.mp4") << "b";
    fs::create_symlink(root_ / "a.mp4", root_ / "link.mp4");
  }
  ~ProcessFilesTest() override {
    std::error_code ec;
    // The overload with an error code keeps a failed cleanup from throwing out of the destructor,
    // which would end the process.
    fs::remove_all(root_, ec);
  }
  // `{d}` in the text stands for the test's folder.
  std::string at(std::string text) const {
    // Only the exact text `{d}` is replaced, so pattern fields such as `{input}` in the rows stay
    // as they are.
    for (auto p = text.find("{d}"); p != std::string::npos; p = text.find("{d}"))
      text.replace(p, 3, root_.string());
    return text;
  }
  Result<std::vector<InputFile>> process(const std::string& items) {
    auto read = wire::read_json<std::vector<ProcessFilesRequestItem>>(at(items));
    // A typo in a row throws here instead of coming back as a failed result, so it can't pass for
    // a refused submission.
    if (!read) throw std::runtime_error(read.error().message());
    return runtime::block_on(rt_.executor(), mf_api_process_files(rt_, std::move(*read)));
  }
  // The expected inputs are read with the wire names of `InputFile`, which differ from the
  // request's: `CustomName` with `name` there is `specificName` with `name` here.
  std::vector<InputFile> inputs(const std::string& text) const {
    auto read = wire::read_json<std::vector<InputFile>>(at(text));
    if (!read) throw std::runtime_error(read.error().message());
    return *read;
  }

  runtime::Runtime rt_{{.worker_threads = 2}};
  fs::path root_;
};

TEST_F(ProcessFilesTest, ItemsBecomeInputsWithOnlyTheChoicesThatDoNotDeferToTheSavedPresets) {
  struct Row {
    const char* name;
    const char* items;
    const char* inputs;
  };
  // Paths must come back as given: `link.mp4` is not resolved to `a.mp4`, and `{d}//b.mp4` keeps
  // its double slash. The null `trim` and the plain string `quality` pass the presets check, which
  // looks at object members alone.
  const Row rows[] = {
      {"path only", R"([{"inputFileAbsolutePath":"{d}/a.mp4"}])",
       R"([{"absolutePath":"{d}/a.mp4"}])"},
      {"every choice SavedPresets",
       R"([{"inputFileAbsolutePath":"{d}/a.mp4","outputDirectory":{"type":"SavedPresets"},
            "outputFileName":{"type":"SavedPresets"},"inputFileBehaviour":{"type":"SavedPresets"}}])",
       R"([{"absolutePath":"{d}/a.mp4"}])"},
      {"keep alone",
       R"([{"inputFileAbsolutePath":"{d}/a.mp4","inputFileBehaviour":{"type":"Keep"}}])",
       R"([{"absolutePath":"{d}/a.mp4","params":{"inputFileBehaviour":{"type":"keep"}}}])"},
      {"beside the input, from a pattern, to the trash",
       R"([{"inputFileAbsolutePath":"{d}/a.mp4","outputDirectory":{"type":"InputFileDirectory"},
            "outputFileName":{"type":"BuildFromPattern","pattern":"{input} {quality} - AUTO"},
            "inputFileBehaviour":{"type":"MoveToTrash"}}])",
       R"([{"absolutePath":"{d}/a.mp4","params":{"outputDirectory":{"type":"sameAsInput"},
            "outputFileName":{"type":"buildFromPattern","pattern":"{input} {quality} - AUTO"},
            "inputFileBehaviour":{"type":"moveToTrash"}}}])"},
      // The name passes as it is: it becomes a path only where the output is placed.
      {"custom name",
       R"([{"inputFileAbsolutePath":"{d}/a.mp4","outputFileName":{"type":"CustomName","name":"../x"}}])",
       R"([{"absolutePath":"{d}/a.mp4","params":{"outputFileName":{"type":"specificName","name":"../x"}}}])"},
      {"existing custom directory",
       R"([{"inputFileAbsolutePath":"{d}/a.mp4","outputDirectory":{"type":"CustomDirectory","absolutePath":"{d}/folder"}}])",
       R"([{"absolutePath":"{d}/a.mp4","params":{"outputDirectory":{"type":"custom","directory":"{d}/folder"}}}])"},
      {"presets pass through, links are followed, order is kept",
       R"([{"inputFileAbsolutePath":"{d}/link.mp4","presets":{"quality":"high"}},
           {"inputFileAbsolutePath":"{d}//b.mp4","presets":{"codec":{"type":"x264"},"trim":null}}])",
       R"([{"absolutePath":"{d}/link.mp4","presetsOverride":{"quality":"high"}},
           {"absolutePath":"{d}//b.mp4","presetsOverride":{"codec":{"type":"x264"},"trim":null}}])"},
      {"no items", "[]", "[]"},
  };
  for (const Row& row : rows) {
    auto r = process(row.items);
    ASSERT_TRUE(r) << row.name << ": " << r.error().message();
    EXPECT_EQ(*r, inputs(row.inputs)) << row.name;
    for (const InputFile& input : *r) {
      // A submission fills in the path, the params and the presets override, so these other
      // members must keep their unset state.
      EXPECT_FALSE(input.has_source_settings_override.value) << row.name;
      EXPECT_FALSE(input.source_params || input.presets_global) << row.name;
    }
  }
}

TEST_F(ProcessFilesTest, TheFirstBadItemFailsTheSubmissionWithItsPath) {
  struct Row {
    const char* name;
    const char* items;
    const char* error;
  };
  // Indexes in the texts count from zero, so the second item's presets are `files[1].presets`. In
  // the last row `codec` passes because its `type` is a string, and `quality` fails on the number
  // 5.
  const Row rows[] = {
      {"relative input", R"([{"inputFileAbsolutePath":"video.mp4"}])",
       "Path is not absolute: 'video.mp4'"},
      {"missing input", R"([{"inputFileAbsolutePath":"{d}/none.mp4"}])",
       "Path does not exist: '{d}/none.mp4'"},
      {"folder as input", R"([{"inputFileAbsolutePath":"{d}/folder"}])",
       "Path is not a file: '{d}/folder'"},
      {"custom directory names a file",
       R"([{"inputFileAbsolutePath":"{d}/a.mp4","outputDirectory":{"type":"CustomDirectory","absolutePath":"{d}/b.mp4"}}])",
       "Path is not a directory: '{d}/b.mp4'"},
      {"relative custom directory",
       R"([{"inputFileAbsolutePath":"{d}/a.mp4","outputDirectory":{"type":"CustomDirectory","absolutePath":"out"}}])",
       "Path is not absolute: 'out'"},
      {"second input missing, first one's directory created",
       R"([{"inputFileAbsolutePath":"{d}/a.mp4","outputDirectory":{"type":"CustomDirectory","absolutePath":"{d}/made"}},
           {"inputFileAbsolutePath":"{d}/gone.mp4"}])",
       "Path does not exist: '{d}/gone.mp4'"},
      {"presets that are not an object",
       R"([{"inputFileAbsolutePath":"{d}/a.mp4"},{"inputFileAbsolutePath":"{d}/b.mp4","presets":"fast"}])",
       "Invalid presets: files[1].presets must be an object"},
      {"a preset whose type is not a string",
       R"([{"inputFileAbsolutePath":"{d}/a.mp4","presets":{"codec":{"type":"x264"},"quality":{"type":5}}}])",
       "Invalid presets: files[0].presets.quality.type must be a string"},
  };
  for (const Row& row : rows) {
    auto r = process(row.items);
    ASSERT_FALSE(r) << row.name;
    EXPECT_EQ(r.error().message(), at(row.error)) << row.name;
    // The failure is one message with no cause chained beneath it, so the text compared above is
    // all of it.
    EXPECT_EQ(r.error().chain().size(), 1u) << row.name;
  }
  // The first item made this directory before the second one's missing input failed the
  // submission, and nothing removes it again.
  EXPECT_TRUE(fs::is_directory(root_ / "made"));
}

TEST_F(ProcessFilesTest, AMissingCustomDirectoryIsCreatedWithItsParentsOrTheFailureNamesIt) {
  auto r = process(
      R"([{"inputFileAbsolutePath":"{d}/a.mp4","outputDirectory":{"type":"CustomDirectory","absolutePath":"{d}/x/y/z"}}])");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_TRUE(fs::is_directory(root_ / "x/y/z"));

  const std::string denied = (root_ / "p/q").string();
  // The callback's answer is the errno that the step fails with, and 0 lets it go ahead. The
  // prefix matches both `p` and `p/q`, so it doesn't matter which is tried first. The fault is
  // installed after the first submission, whose directories are really created.
  zodovud::path::ScopedFsFault fault([&](std::string_view step, std::string_view path) {
    return step == "mkdir" && path.starts_with((root_ / "p").string()) ? EACCES : 0;
  });
  r = process(
      R"([{"inputFileAbsolutePath":"{d}/a.mp4","outputDirectory":{"type":"CustomDirectory","absolutePath":"{d}/p/q"}}])");
  ASSERT_FALSE(r);
  // The text names the whole requested directory, even though its parent `p` can't be created
  // either.
  EXPECT_EQ(r.error().message(),
            "Couldn't create dir: '" + denied +
                "', error: fs-create-dir-error: " + Error::os(EACCES).message());
  EXPECT_FALSE(fs::exists(root_ / "p"));
}

TEST_F(ProcessFilesTest, AFailingExistenceCheckCountsAsMissing) {
  // The file is there, but its stat fails with EIO. The input check sees no stat result and
  // answers as for a missing path, so the I/O error does not show in the text.
  zodovud::path::ScopedFsFault fault([&](std::string_view step, std::string_view path) {
    return step == "stat" && path.ends_with("a.mp4") ? EIO : 0;
  });
  auto r = process(R"([{"inputFileAbsolutePath":"{d}/a.mp4"}])");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), at("Path does not exist: '{d}/a.mp4'"));
}

}  // namespace
}  // namespace tw::features::mf::api
