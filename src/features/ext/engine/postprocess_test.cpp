/*
 * Tests post-processing with real files in a temporary directory and fakes for the lookups around
 * it. `Postprocess` holds one image job and the fakes; a test adjusts them, calls `run`, and then
 * compares the returned records, the recorded metadata calls, the reports or the file times.
 * `RecordingMetadata` stands in for EXIF access, so most tests can use short text files as images.
 * One test goes through Exiv2 with real images, and a last fixture checks how the stored user
 * setting is read.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <boost/asio/thread_pool.hpp>

#include <filesystem>
#include <fstream>

#include "features/analytics/report.h"
#include "features/ext/engine/fakes_test_support.h"
#include "features/ext/engine/instance_test_support.h"
#include "features/ext/engine/postprocess.h"
#include "features/filemeta/test_images.h"
#include "lib/runtime/block_on.h"
#include "lib/runtime/runtime.h"
#include "service/sql/test_support.h"

namespace tw::features::ext::engine {
namespace {

using common::MediaType;
using jsbridge::StagesFile;
using jsbridge::StagesFileOutput;
using jsbridge::StagesFileTemporary;
using service::sql::testing::TempDir;

// Records every call; fails the calls it is told to.
class RecordingMetadata final : public filemeta::ImageMetadataIo {
 public:
  // Holds one entry per call in call order, "read", "write" or "clear" followed by the path, so a
  // test can compare the whole sequence at once.
  std::vector<std::string> calls;
  bool failing = false;
  Result<filemeta::ImageMetadata> read_metadata(const std::string& path) override {
    calls.push_back("read " + path);
    // The call is recorded before it fails. With `failing` set, reads and clears return errors;
    // `write_metadata` has no such branch, as a failed read already keeps it from being called.
    if (failing) return fail("image-metadata-read-error");
    return filemeta::ImageMetadata{};
  }
  Result<void> write_metadata(const filemeta::ImageMetadata&, const std::string& path) override {
    calls.push_back("write " + path);
    return {};
  }
  Result<void> clear_metadata(const std::string& path) override {
    calls.push_back("clear " + path);
    if (failing) return fail("image-metadata-clear-error");
    return {};
  }
};

// The job starts as an image job with global presets that ask for the original metadata and with
// no override, so a test that changes nothing gets the `copy` mode.
class Postprocess : public ::testing::Test {
 protected:
  void SetUp() override {
    input_ = path("in.jpg");
    std::ofstream(input_) << "input-bytes";
    // The first entry is the access time, the second the modification time. The latter,
    // 1'500'000'000, lies far in the past, so a file just written by a test cannot have it by
    // chance.
    const struct timespec times[2] = {{1'600'000'000, 0}, {1'500'000'000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, input_.c_str(), times, 0), 0);
    job_.id = "job-1";
    job_.input_file_path = input_;
    job_.media_type = MediaType::image;
    job_.presets_global = nlohmann::json{{"metadata", {{"type", "original"}}}};
    job_.presets_override = nullptr;
  }
  // An empty list passes too: the loop checks which job was asked for, not that a read took place.
  void TearDown() override {
    // Every read of the file's own settings is of the job's.
    for (const std::string& id : media_files_.own_ids)
      EXPECT_EQ(id, "job-1");
  }
  std::string path(const std::string& name) { return (dir_.path() / name).string(); }
  // Creates the file with the given content, so the expected size is the content's length: "12345"
  // gives 5.
  std::string intermediate(const std::string& name, const std::string& content) {
    const std::string p = path(".tarnwhistle-tmp-job-1-iteration-0." + name);
    std::ofstream(p) << content;
    return p;
  }
  // `with` holds references to the fixture's members and is itself passed by reference. That works
  // because `block_on` returns only once the coroutine is done.
  Result<std::vector<CandidateOutput>> run(const std::map<std::string, StagesFile>& files,
                                           const std::map<std::string, std::string>& prepared) {
    const Postprocessing with{media_files_, candidates_, settings_, *metadata_};
    return tw::runtime::block_on(pool_.get_executor(),
                                 postprocess_files(with, job_, files, prepared));
  }
  static std::int64_t mtime(const std::string& p) {
    // The struct starts zeroed, so a file that cannot be read gives 0, which matches neither of
    // the times set on the input.
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mtim.tv_sec;
  }

  boost::asio::thread_pool pool_{2};
  TempDir dir_{"postprocess"};
  std::string input_;
  JobParams job_;
  std::shared_ptr<RecordingMetadata> metadata_ = std::make_shared<RecordingMetadata>();
  testing::FakeMediaFiles media_files_;
  testing::FakeCandidateFiles candidates_;
  testing::FakeEngineSettings settings_;
};

// The same "original" presets give `copy` for an image and `none` for the three other types. The
// image rows in between cover a different word, a different case, a number, a "metadata" that is
// no object or is empty, and presets without it or null; all of them clear.
TEST(ImageMetadataMode, FollowsThePresetsMetadataTypeForImagesOnly) {
  struct Row {
    MediaType type;
    nlohmann::json presets;
    ImageMetadataMode expected;
  };
  const nlohmann::json original = {{"metadata", {{"type", "original"}}}};
  for (const Row& row : std::vector<Row>{
           {MediaType::image, original, ImageMetadataMode::copy},
           {MediaType::image, {{"metadata", {{"type", "removed"}}}}, ImageMetadataMode::clear},
           {MediaType::image, {{"metadata", {{"type", "Original"}}}}, ImageMetadataMode::clear},
           {MediaType::image, {{"metadata", {{"type", 1}}}}, ImageMetadataMode::clear},
           {MediaType::image, {{"metadata", "original"}}, ImageMetadataMode::clear},
           {MediaType::image, {{"metadata", nlohmann::json::object()}}, ImageMetadataMode::clear},
           {MediaType::image, {{"quality", 80}}, ImageMetadataMode::clear},
           {MediaType::image, nullptr, ImageMetadataMode::clear},
           {MediaType::video, original, ImageMetadataMode::none},
           {MediaType::gif, original, ImageMetadataMode::none},
           {MediaType::pdf, original, ImageMetadataMode::none},
       }) {
    EXPECT_EQ(image_metadata_mode(row.type, row.presets), row.expected) << row.presets.dump();
  }
}

TEST_F(Postprocess, VisitsOutputsInMapOrderSkippingTemporariesWithTheirSizes) {
  // Lengths 5 and 3 tell the two records apart, so a size attached to the wrong file would be
  // noticed.
  const std::string a = intermediate("a.jpg", "12345");
  const std::string b = intermediate("b.jpg", "123");
  candidates_.final_paths = {{"a", path("out/a.jpg")}, {"b", path("out/b.jpg")}};
  job_.presets_override = nlohmann::json{{"metadata", {{"type", "removed"}}}};
  // "b" is listed first, but the map sorts its keys, so "a" is expected first in the result. "log"
  // is temporary and "input" is present only among the prepared files; neither may appear in the
  // result.
  auto outputs = run({{"b", StagesFileOutput{"b.jpg"}},
                      {"a", StagesFileOutput{"a.jpg"}},
                      {"log", StagesFileTemporary{"pass.log"}}},
                     {{"a", a}, {"b", b}, {"log", path("pass.log")}, {"input", input_}});
  ASSERT_TRUE(outputs) << outputs.error().full_text();
  EXPECT_EQ(*outputs,
            (std::vector<CandidateOutput>{{a, path("out/a.jpg"), 5}, {b, path("out/b.jpg"), 3}}));
  // The override wins over the global "original": cleared, never copied; the input untouched.
  EXPECT_EQ(metadata_->calls, (std::vector<std::string>{"clear " + a, "clear " + b}));
  ASSERT_EQ(candidates_.final_path_presets.size(), 2u);
  EXPECT_EQ(candidates_.final_path_presets[0],
            (nlohmann::json{{"metadata", {{"type", "removed"}}}}));
}

// The presets ask for "original" in each row, so only the media type can explain why the later
// rows make no metadata calls.
TEST_F(Postprocess, MetadataCallsByMediaType) {
  const std::string out = intermediate("o.jpg", "x");
  candidates_.final_paths = {{"o", path("o.jpg")}};
  struct Row {
    MediaType type;
    std::vector<std::string> calls;
  };
  for (const Row& row : std::vector<Row>{
           {MediaType::image, {"read " + input_, "write " + out}},
           {MediaType::video, {}},
           {MediaType::gif, {}},
           {MediaType::pdf, {}},
       }) {
    // The recorder is shared by the rows; without this the first row's two calls would still be
    // there in the next comparison.
    metadata_->calls.clear();
    job_.media_type = row.type;
    ASSERT_TRUE(run({{"o", StagesFileOutput{"o.jpg"}}}, {{"o", out}}));
    EXPECT_EQ(metadata_->calls, row.calls);
  }
}

// Having nothing to return is a success with an empty list, both when only temporaries exist and
// when there are no files at all.
TEST_F(Postprocess, NoOutputFilesGiveAnEmptyList) {
  auto outputs = run({{"log", StagesFileTemporary{"x.log"}}}, {{"log", path("x.log")}});
  ASSERT_TRUE(outputs);
  EXPECT_TRUE(outputs->empty());
  outputs = run({}, {});
  ASSERT_TRUE(outputs);
  EXPECT_TRUE(outputs->empty());
}

// In the first two rows the file's choice and the setting disagree, so the outcome shows which one
// was followed. The read count adds that the setting is not even asked for when the file has a
// choice, and is asked for once for a single output when it has none.
TEST_F(Postprocess, CopiesTimesByThePerFileChoiceElseTheSetting) {
  struct Row {
    std::optional<bool> per_file;
    bool setting;
    bool copied;
    int setting_reads;
  };
  for (const Row& row : std::vector<Row>{
           {false, true, false, 0},
           {true, false, true, 0},
           {std::nullopt, false, false, 1},
           {std::nullopt, true, true, 1},
       }) {
    const std::string out = intermediate("t.jpg", "t");
    candidates_.final_paths = {{"t", path("t.jpg")}};
    // The file's parameters are present in each row, and only the choice inside them may be empty.
    // The last two rows therefore cover parameters that exist but do not say.
    media_files_.own = common::CurrentFileParams{};
    media_files_.own->enable_copy_fs_metadata = row.per_file;
    settings_.copy_fs_metadata = row.setting;
    settings_.copy_fs_metadata_reads = 0;
    ASSERT_TRUE(run({{"t", StagesFileOutput{"t.jpg"}}}, {{"t", out}}));
    // A copied time equals the input's old modification time exactly; a file left alone keeps the
    // time of its creation a moment ago.
    EXPECT_EQ(mtime(out) == 1'500'000'000, row.copied) << row.per_file.value_or(false);
    EXPECT_EQ(settings_.copy_fs_metadata_reads, row.setting_reads);
    std::filesystem::remove(out);
  }
}

// One output is missing from disk and one is present, while metadata reads fail for both. "gone"
// sorts before "ok", which fixes the order of the reports: metadata and times for the first, then
// metadata for the second.
TEST_F(Postprocess, FailedMetadataAndTimeStepsAreReportedAndTheFileStillReturned) {
  analytics::ScopedRecordingReports reports;
  metadata_->failing = true;
  settings_.copy_fs_metadata = true;
  candidates_.final_paths = {{"gone", path("gone.jpg")}, {"ok", path("ok.jpg")}};
  const std::string ok = intermediate("ok.jpg", "abcd");
  // Built by hand and not with `intermediate`, which would create the file. Its size is therefore
  // expected to be 0.
  const std::string vanished = path(".tarnwhistle-tmp-job-1-iteration-0.gone.jpg");
  auto outputs = run({{"gone", StagesFileOutput{"gone.jpg"}}, {"ok", StagesFileOutput{"ok.jpg"}}},
                     {{"gone", vanished}, {"ok", ok}});
  ASSERT_TRUE(outputs) << outputs.error().full_text();
  EXPECT_EQ(*outputs, (std::vector<CandidateOutput>{{vanished, path("gone.jpg"), 0},
                                                    {ok, path("ok.jpg"), 4}}));
  // The vanished file fails its metadata and its times; the other only its metadata.
  EXPECT_EQ(reports.keys(),
            (std::vector<std::string>{"apply-image-metadata-exif", "copy-metadata-time",
                                      "apply-image-metadata-exif"}));
  // The failed metadata step did not keep the time step from running on the same file.
  EXPECT_EQ(mtime(ok), 1'500'000'000);
}

TEST_F(Postprocess, AnOutputOnTheInputsPathIsRefusedUnlessTheInputGoesToTheTrash) {
  const std::string out = intermediate("in.jpg", "x");
  // Another spelling of the input's path: compared in canonical form.
  candidates_.final_paths = {{"o", (dir_.path() / "." / "in.jpg").string()}};
  auto refused = run({{"o", StagesFileOutput{"in.jpg"}}}, {{"o", out}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "output-file-is-input-file");
  // No metadata call was made, so the refusal came before the intermediate file was touched.
  EXPECT_TRUE(metadata_->calls.empty());

  // Only the input's fate changes between the two runs; files and paths stay the same, so the
  // trash choice alone turns the refusal into a success.
  media_files_.preset.input_file_behaviour = common::InputFileBehaviourParams::MoveToTrash{};
  auto accepted = run({{"o", StagesFileOutput{"in.jpg"}}}, {{"o", out}});
  ASSERT_TRUE(accepted) << accepted.error().full_text();
  // The path comes back as it was resolved, with its "." still in it: the canonical form serves
  // the comparison and is not stored.
  EXPECT_EQ(accepted->at(0).final_path, candidates_.final_paths["o"]);
}

TEST_F(Postprocess, ErrorsThatEndIt) {
  candidates_.final_paths = {{"o", path("o.jpg")}};
  // The prepared files hold an entry, but under another key than the output's, so the lookup of
  // "o" fails and the error names that key.
  auto missing = run({{"o", StagesFileOutput{"o.jpg"}}}, {{"input", input_}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "missing-intermediate-path o");

  // "p" has a prepared path but no final path in the fake, so this run gets past the first lookup
  // and fails at the next one.
  auto unresolved = run({{"p", StagesFileOutput{"p.jpg"}}}, {{"p", path("p.jpg")}});
  ASSERT_FALSE(unresolved);
  EXPECT_EQ(unresolved.error().message(), "output-file-final-path-error");

  // Set last, because this error would end the two runs above before they reached their own.
  // Without any files it still comes back, as the parameters are read ahead of the loop.
  media_files_.own_error = "media-files-handler-per-file-params-poisoned";
  auto params = run({}, {});
  ASSERT_FALSE(params);
  EXPECT_EQ(params.error().message(), "media-files-handler-per-file-params-poisoned");
}

// Runs both modes on one output file with real EXIF data. The copy comes first, so the clearing
// run afterwards starts from a file that does carry a tag to remove.
TEST_F(Postprocess, WithExiv2) {
  runtime::Runtime rt(runtime::RuntimeOptions{.worker_threads = 1, .blocking_threads = 1});
  filemeta::Exiv2ImageMetadata exiv2;
  const Postprocessing with{media_files_, candidates_, settings_, exiv2};
  const std::string in = path("photo.jpg");
  const std::string out = path(".tarnwhistle-tmp-job-1-iteration-0.photo.jpg");
  ASSERT_TRUE(filemeta::testing::make_image(in));
  ASSERT_TRUE(filemeta::testing::make_image(out));
  filemeta::testing::set_exif(in, {{"Exif.Image.Artist", "Someone"}});
  // Input and output start with different tags, so the test can tell replacing from merging: after
  // the copy "Artist" must be there and "Software" gone.
  filemeta::testing::set_exif(out, {{"Exif.Image.Software", "encoder"}});
  job_.input_file_path = in;
  candidates_.final_paths = {{"o", path("photo-compressed.jpg")}};

  auto copied = tw::runtime::block_on(
      rt.executor(),
      postprocess_files(with, job_, {{"o", StagesFileOutput{"photo.jpg"}}}, {{"o", out}}));
  ASSERT_TRUE(copied) << copied.error().full_text();
  // The size has to match the file as it is after the EXIF was written; measuring before that step
  // could give a different number.
  EXPECT_EQ(copied->at(0).size, std::filesystem::file_size(out));
  auto exif = filemeta::testing::exif_of(out);
  EXPECT_EQ(exif["Exif.Image.Artist"], "Someone");
  EXPECT_EQ(exif.count("Exif.Image.Software"), 0u);

  job_.presets_global = nlohmann::json{{"metadata", {{"type", "removed"}}}};
  auto cleared = tw::runtime::block_on(
      rt.executor(),
      postprocess_files(with, job_, {{"o", StagesFileOutput{"photo.jpg"}}}, {{"o", out}}));
  ASSERT_TRUE(cleared);
  EXPECT_TRUE(filemeta::testing::exif_of(out).empty());
}

class CopyFsMetadataSetting : public testing::InstanceFixture {};

TEST_F(CopyFsMetadataSetting, IsOnOnlyForAStoredTrue) {
  EXPECT_FALSE(await(postprocess_read_copy_fs_metadata(settings_)));  // absent
  // The stored texts are JSON, so "\"true\"" is a string and not a boolean. It reads as false, as
  // do the number 1 and null: there is no conversion to true.
  for (const auto& [stored, expected] : std::vector<std::pair<std::string, bool>>{
           {"true", true}, {"false", false}, {"\"true\"", false}, {"1", false}, {"null", false}}) {
    store_setting("enable_copy_fs_metadata", stored);
    EXPECT_EQ(await(postprocess_read_copy_fs_metadata(settings_)), expected) << stored;
  }
}

}  // namespace
}  // namespace tw::features::ext::engine
