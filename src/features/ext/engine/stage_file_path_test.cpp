/*
 * Checks the paths and errors of the stage file resolver against a real temporary directory. The
 * fixture holds the roots and the job's file parameters, and its resolve method runs the coroutine
 * to its end on the fixture's own runtime. Besides the returned path, the tests look at the disk,
 * to show which folders were made and that a refusal made none.
 */
#include "features/ext/engine/stage_file_path.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "lib/runtime/block_on.h"
#include "service/sql/test_support.h"

namespace tw::features::ext::engine {
namespace {

namespace fs = std::filesystem;
using ext::jsbridge::FilesParams;
using ext::jsbridge::StagesFile;
using ext::jsbridge::StagesFileOutput;
using ext::jsbridge::StagesFileTemporary;

// `data_` is declared first, so it exists before the members that follow and is destroyed after
// the runtime is gone.
class StageFilePath : public ::testing::Test {
 protected:
  StageFilePath() {
    roots_.identifier = "com.tarnwhistle";
    roots_.data_home = data_.path();
    files_.input_file_path = (data_.path() / "in" / "clip.mp4").string();
    files_.output_directory = (data_.path() / "out" / "nested").string();
    files_.output_file_name = "clip 1";
  }
  Result<std::string> resolve(StagesFile file, StageFilePlacement placement,
                              std::string run_name = "file_abc-iteration-0") {
    // Built anew on each call, so a test may change `roots_` between two calls. The blocking wait
    // keeps this local alive until the coroutine has finished.
    const platform::shell::PathResolver resolver(roots_);
    return tw::runtime::block_on(
        rt_.executor(), engine_resolve_stage_file_path(resolver, std::move(run_name), files_,
                                                       std::move(file), placement));
  }
  // Where the tests expect the cache for these roots: the data home joined with the identifier.
  fs::path cache() const { return data_.path() / "com.tarnwhistle"; }

  service::sql::testing::TempDir data_{"stage-file-path"};
  platform::shell::PathResolverRoots roots_;
  FilesParams files_;
  runtime::Runtime rt_{runtime::RuntimeOptions{1, 1}};
};

TEST_F(StageFilePath, IntermediatePlaceIsTheIterationsOwnFolderForBothKinds) {
  const fs::path dir = cache() / "intermediate-output" / "file_abc-iteration-0";
  // One expected path for both, since the intermediate place does not look at the file's kind.
  for (const StagesFile& file :
       {StagesFile(StagesFileOutput{"out.mp4"}), StagesFile(StagesFileTemporary{"out.mp4"})}) {
    auto path = resolve(file, StageFilePlacement::intermediate);
    ASSERT_TRUE(path) << path.error().debug_text();
    EXPECT_EQ(*path, (dir / ".tarnwhistle-tmp-file_abc-iteration-0.out.mp4").string());
    EXPECT_TRUE(fs::is_directory(dir));
  }
  // Another iteration of the same job gets a folder and a name of its own.
  auto next = resolve(StagesFileOutput{"out.mp4"}, StageFilePlacement::intermediate,
                      "file_abc-iteration-1");
  ASSERT_TRUE(next);
  EXPECT_EQ(*next, (cache() / "intermediate-output" / "file_abc-iteration-1" /
                    ".tarnwhistle-tmp-file_abc-iteration-1.out.mp4")
                       .string());
  // Nothing is written to the output directory.
  EXPECT_FALSE(fs::exists(files_.output_directory));
}

TEST_F(StageFilePath, FinalPlaceCreatesTheMissingOutputDirectory) {
  auto path = resolve(StagesFileOutput{"clip 1.mp4"}, StageFilePlacement::final_path);
  ASSERT_TRUE(path) << path.error().debug_text();
  EXPECT_EQ(*path, (fs::path(files_.output_directory) / "clip 1.mp4").string());
  EXPECT_TRUE(fs::is_directory(files_.output_directory));
  // Resolving makes the folder alone; the output file is left to whoever writes it.
  EXPECT_FALSE(fs::exists(*path));
  // An existing directory is fine.
  EXPECT_EQ(resolve(StagesFileOutput{"clip 1.mp4"}, StageFilePlacement::final_path), path);
}

TEST_F(StageFilePath, ATemporaryFileHasNoFinalPlace) {
  auto path = resolve(StagesFileTemporary{"pass.log"}, StageFilePlacement::final_path);
  ASSERT_FALSE(path);
  // The whole chain is compared, so an added context would fail this test.
  EXPECT_EQ(path.error().chain(), std::vector<std::string>{"temporary-file-in-final-path"});
  EXPECT_FALSE(fs::exists(files_.output_directory));
}

TEST_F(StageFilePath, NamesThatWouldLeaveTheirFolderAreRefusedBeforeAnythingIsMade) {
  // "sub/out.mp4" would stay inside the folder and is refused all the same, as it is two
  // components; the empty name would stand for the folder itself.
  for (const char* name : {"../escape.mp4", "sub/out.mp4", "/etc/out.mp4", "..", ""}) {
    auto final_path = resolve(StagesFileOutput{name}, StageFilePlacement::final_path);
    ASSERT_FALSE(final_path) << name;
    // The final place passes the refusal on bare. The intermediate one wraps it, so message()
    // gives the context there.
    EXPECT_TRUE(final_path.error().message().starts_with("checked-file-name-refused")) << name;

    auto intermediate = resolve(StagesFileOutput{name}, StageFilePlacement::intermediate);
    ASSERT_FALSE(intermediate) << name;
    EXPECT_EQ(intermediate.error().message(), "output-file-intermediate-resolve-join-path");
  }
  auto run = resolve(StagesFileOutput{"out.mp4"}, StageFilePlacement::intermediate, "../x");
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error().message(), "output-file-intermediate-resolve-join-path");
  EXPECT_FALSE(fs::exists(files_.output_directory));
  // Not even the parent folder exists, so the name checks ran ahead of any directory creation.
  EXPECT_FALSE(fs::exists(cache()));
}

TEST_F(StageFilePath, DirectoryFailuresCarryTheirContexts) {
  // A file where the folder of all intermediate outputs belongs.
  fs::create_directories(cache());
  // The stream is a temporary that closes at the end of the statement, so the file is in place
  // before the resolve below.
  std::ofstream(cache() / "intermediate-output") << "a file";
  auto blocked = resolve(StagesFileOutput{"out.mp4"}, StageFilePlacement::intermediate);
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().message(), "output-file-intermediate-create-dir");

  // A file where the output directory belongs: the creation's own error.
  fs::create_directories(data_.path() / "out");
  std::ofstream(files_.output_directory) << "a file";
  auto final_blocked = resolve(StagesFileOutput{"clip.mp4"}, StageFilePlacement::final_path);
  ASSERT_FALSE(final_blocked);
  EXPECT_EQ(final_blocked.error().message(), "fs-create-dir-error");

  // No data home: the cache directory is unknown.
  roots_.data_home.reset();
  // Resolving the cache path comes before the directory step, so the file still blocking the
  // intermediate folder plays no part in this error.
  auto unknown = resolve(StagesFileOutput{"out.mp4"}, StageFilePlacement::intermediate);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(), "output-file-intermediate-resolve-path");
}

}  // namespace
}  // namespace tw::features::ext::engine
