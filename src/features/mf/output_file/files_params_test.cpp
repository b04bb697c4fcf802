// A job's file parameters over a real saved-presets store and user settings in an encrypted
// key-value database, with input files in a temporary data root.
#include "features/mf/output_file/files_params.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "features/ext/engine/stage_file_path.h"
#include "features/mediapresets/store_test_support.h"

namespace tw::features::mf::output_file {
namespace {

using common::CurrentFileParams;
using common::OutputFileDirectoryParams;
using common::OutputFileNameParams;
using ext::jsbridge::FilesParams;
using Json = nlohmann::json;
using mediapresets::testing::StoreFixture;

// Each test starts with one preset, "a", that is listed and selected but has no output settings
// stored by the fixture. Tests then vary the file's own settings, the preset's or both.
class FilesParamsTest : public ::testing::Test {
 protected:
  // The members are already built when this body runs, so the settings table is created through
  // settings_ before any test resolves a name that reads the counter.
  FilesParamsTest() {
    f_.check(f_.run(usersettings::storage::user_settings_store_init_table(settings_)));
    f_.put(std::string(mediapresets::kItemsKey),
           R"([{"id":"a","displayName":"A","displayNameL10nKey":null,"orderIndex":0}])");
    // Stored values are JSON texts, hence the quotes inside the string.
    f_.put(std::string(mediapresets::kSelectedIdKey), "\"a\"");
  }

  // Runs the coroutine to its end and returns the result unopened, so that a test can check a
  // failure as well as a value.
  Result<FilesParams> resolve(std::optional<CurrentFileParams> own, const std::string& input,
                              const Json& presets = Json::object(),
                              std::optional<NameValues> values = std::nullopt) {
    return f_.run(resolve_job_files_params(f_.rt, std::move(own), provider_, *f_.store, input,
                                           presets, std::move(values)));
  }
  // An argument of nullopt stands for a setting the file leaves to the preset.
  static CurrentFileParams own(std::optional<OutputFileDirectoryParams> directory,
                               std::optional<OutputFileNameParams> name) {
    CurrentFileParams params;
    params.output_directory = std::move(directory);
    params.output_file_name = std::move(name);
    return params;
  }
  std::filesystem::path data() const { return f_.xdg.data(); }

  // Has to stay first: members are initialised in declaration order, settings_ reads the database
  // and manifest of f_, and provider_ copies settings_.
  StoreFixture f_;
  usersettings::storage::Storage settings_ =
      *usersettings::storage::user_settings_store_new(f_.db, "user_settings", f_.manifest);
  // This default pattern is what yields "clip 1" when a test's pattern is blank.
  Provider provider_ =
      *Provider::create("{input} {counter}", settings_, std::make_shared<SystemClock>());
};

// Only the archive is created on disk. The other two inputs do not exist and still resolve, with a
// size of 0. A name without a dot counts as its own extension, and the case of "MOV" is kept.
TEST_F(FilesParamsTest, TheInputGivesPathExtensionAndSize) {
  std::filesystem::create_directories(data() / "in");
  // The temporary stream is closed at the end of this statement, so the five bytes are in the file
  // before its size is read.
  std::ofstream(data() / "in" / "archive.tar.gz") << "12345";
  // Sets both values, so neither the preset nor the name values play a part in these cases.
  const auto fixed = own(OutputFileDirectoryParams::Custom{"/no/such/folder"},
                         OutputFileNameParams::SpecificName{"{input} x"});
  const struct {
    // Owns its text, because the paths are put together at run time and a pointer into a temporary
    // would dangle.
    std::string input;
    const char* extension;
    std::uint64_t size;
  } cases[] = {
      {(data() / "in" / "archive.tar.gz").string(), "gz", 5},
      {(data() / "in" / "README").string(), "README", 0},
      {(data() / "in" / "Clip.MOV").string(), "MOV", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto files = resolve(fixed, c.input);
    ASSERT_TRUE(files) << files.error().full_text();
    EXPECT_EQ(files->input_file_path, c.input);
    EXPECT_EQ(files->input_file_extension, c.extension);
    EXPECT_EQ(files->input_file_size, c.size);
    // Neither is compared with anything on disk, and a specific name keeps its token.
    EXPECT_EQ(files->output_directory, "/no/such/folder");
    EXPECT_EQ(files->output_file_name, "{input} x");
  }
}

// A relative custom directory comes back as it was given, not joined to the input's folder. The
// input "/" is the failing case, as nothing lies below its root.
TEST_F(FilesParamsTest, TheDirectoryIsTheCustomTextOrTheInputsFolder) {
  const struct {
    OutputFileDirectoryParams directory;
    const char* input;
    // Holds either the directory or the error message; the prefix "unknown" tells the loop which
    // of the two to check.
    const char* expected;
  } cases[] = {
      {OutputFileDirectoryParams::SameAsInput{}, "/videos/clip.mp4", "/videos"},
      {OutputFileDirectoryParams::Custom{"relative/out"}, "/videos/clip.mp4", "relative/out"},
      {OutputFileDirectoryParams::SameAsInput{}, "/", "unknown-input-file-directory /"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto files = resolve(own(c.directory, OutputFileNameParams::SpecificName{"n"}), c.input);
    if (std::string_view(c.expected).starts_with("unknown")) {
      ASSERT_FALSE(files);
      EXPECT_EQ(files.error().message(), c.expected);
    } else {
      ASSERT_TRUE(files) << files.error().full_text();
      EXPECT_EQ(files->output_directory, c.expected);
    }
  }
}

// Goes through the fallbacks in turn: own directory with the preset's name, both from the preset,
// then no selected preset at all.
TEST_F(FilesParamsTest, WhatTheFileLeavesUnsetComesFromTheSelectedPreset) {
  f_.put(StoreFixture::key("a", "output_directory"), R"({"type":"custom","directory":"/preset"})");
  f_.put(StoreFixture::key("a", "output_file_name"),
         R"({"type":"buildFromPattern","pattern":"{input}-{counter}-{quality}"})");
  const Json low = {{"quality", {{"type", "low"}}}};

  // The file's "/own" wins over the preset's "/preset", while the preset's pattern is filled with
  // the counter 7 passed in: "{input}-{counter}-{quality}" becomes "clip-7-low".
  auto files = resolve(own(OutputFileDirectoryParams::Custom{"/own"}, std::nullopt), "/in/clip.mp4",
                       low, NameValues{7, "d", "t", 0});
  ASSERT_TRUE(files) << files.error().full_text();
  EXPECT_EQ(files->output_directory, "/own");
  EXPECT_EQ(files->output_file_name, "clip-7-low");

  // Without values passed in, the counter is read from the user settings, where none is stored, so
  // it counts as 1.
  files = resolve(std::nullopt, "/in/clip.mp4", low);
  ASSERT_TRUE(files) << files.error().full_text();
  EXPECT_EQ(files->output_directory, "/preset");
  EXPECT_EQ(files->output_file_name, "clip-1-low");

  // Without a selected preset only a file that sets both needs nothing from it.
  f_.check(f_.run(
      service::kv_store::kv_store_delete(f_.table, std::string(mediapresets::kSelectedIdKey))));
  // The own directory is not enough: the unset name still needs the preset, and its failure is
  // passed on.
  files = resolve(own(OutputFileDirectoryParams::Custom{"/own"}, std::nullopt), "/in/clip.mp4");
  ASSERT_FALSE(files);
  EXPECT_EQ(files.error().message(), "media-presets-selected-id-missing");
  // A blank pattern is still a name the file has set, so the preset is not consulted and the
  // provider's default pattern applies.
  files = resolve(
      own(OutputFileDirectoryParams::Custom{"/own"}, OutputFileNameParams::BuildFromPattern{""}),
      "/in/clip.mp4");
  ASSERT_TRUE(files) << files.error().full_text();
  EXPECT_EQ(files->output_file_name, "clip 1");
}

// Shows where the duty lies: resolving lets "../x" through unchanged, and placing the stage file
// is the step that refuses it.
TEST_F(FilesParamsTest, ANameThatIsNotOneComponentIsRefusedWhereItIsPlaced) {
  // Lies directly below the data root, so that "../x.mp4" would land at the path whose absence is
  // checked last.
  const auto out = data() / "out";
  auto files = resolve(own(OutputFileDirectoryParams::Custom{out.string()},
                           OutputFileNameParams::SpecificName{"../x"}),
                       "/in/clip.mp4");
  ASSERT_TRUE(files) << files.error().full_text();
  EXPECT_EQ(files->output_file_name, "../x");

  platform::shell::PathResolverRoots roots;
  roots.identifier = "com.tarnwhistle";
  roots.data_home = data();
  const platform::shell::PathResolver resolver(roots);
  auto placed = f_.run(ext::engine::engine_resolve_stage_file_path(
      resolver, "file_1-iteration-0", *files,
      ext::jsbridge::StagesFile(ext::jsbridge::StagesFileOutput{files->output_file_name + ".mp4"}),
      ext::engine::StageFilePlacement::final_path));
  ASSERT_FALSE(placed);
  EXPECT_THAT(placed.error().message(), ::testing::StartsWith("checked-file-name-refused name="));
  EXPECT_FALSE(std::filesystem::exists(data() / "x.mp4"));
}

}  // namespace
}  // namespace tw::features::mf::output_file
