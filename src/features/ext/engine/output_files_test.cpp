/*
 * Drives job_input_moves_to_trash and EngineCandidateFiles against real temporary folders, a real
 * trash folder and a fake media-file handler. A test lists outputs and leftovers in the fixture's
 * vectors, finalize() bundles them into a candidate, and the test then looks at the folders, the
 * result and the recorded trash calls. Failures that are hard to provoke, such as EXDEV, come from
 * a ScopedFsFault, whose callback sees a step name and a path and answers with an errno, or 0 to
 * let the real call run. The fixture's vectors outlive a finalisation, so a test that finalises
 * twice has to reset what it does not want carried over.
 */
#include "features/ext/engine/output_files.h"

#include "features/ext/engine/run_leftovers.h"
#include "features/ext/sql/temporary_files_table.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>

#include "features/ext/engine/engine_test_support.h"
#include "features/ext/engine/fakes_test_support.h"
#include "features/ext/engine/stage_file_path.h"
#include "zodovud/path/fs.h"

namespace tw::features::ext::engine {
namespace {

namespace fs = std::filesystem;
using common::InputFileBehaviourParams;
using jsbridge::StagesFile;
using jsbridge::StagesFileOutput;
using jsbridge::StagesFileTemporary;

// The clock handed to the files object always answers this second, which is why the expected
// backup names can be written out as "BACKUP 1700000000".
constexpr std::int64_t kNow = 1'700'000'000;

// A file that cannot be opened reads as an empty string, so comparing with non-empty content also
// fails when the file is missing.
std::string read(const fs::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Names other than the two known ones, the empty one included, give no value, which the case table
// uses for "not set".
std::optional<InputFileBehaviourParams> behaviour(std::string_view name) {
  if (name == "keep") return InputFileBehaviourParams::Keep{};
  if (name == "moveToTrash") return InputFileBehaviourParams::MoveToTrash{};
  return std::nullopt;
}

// Holds one job with its input on disk, plus the candidate under construction. The tests change
// job_, fake_ and the vectors first and call the helpers afterwards, because the helpers read
// these members at the time of the call.
class OutputFiles : public testing::EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    out_ = dir_.path() / "out";
    work_ = dir_.path() / "work";
    fs::create_directories(out_);
    fs::create_directories(work_);
    // The input lies in the output folder on purpose: an output called photo.jpg lands on the
    // input's own path, while other names land beside it.
    input_ = (out_ / "photo.jpg").string();
    std::ofstream(input_) << "the input";

    job_.id = "job-1";
    job_.input_file_path = input_;
    job_.media_type = common::MediaType::image;
    job_.source = common::source::MainWindow{false};
    // The override sets another quality than the global presets, so the effective presets differ
    // from either set taken alone.
    job_.presets_global = {{"quality", {{"type", "high"}}}, {"format", "jpg"}};
    job_.presets_override = {{"quality", {{"type", "low"}}}};

    platform::shell::PathResolverRoots roots;
    roots.identifier = "com.tarnwhistle";
    roots.data_home = xdg_.data();
    const auto clock = [] {
      return std::chrono::system_clock::time_point(std::chrono::seconds(kNow));
    };
    // Takes its snapshot before the real move to the trash, so the counts tell which outputs and
    // leftovers were still in their old place when the input was about to leave.
    const auto move_to_trash = [this](std::string_view path) -> Result<void> {
      trash_calls_.push_back({std::string(path), pending_intermediates(), candidate_files_left()});
      return zodovud::path::fs_move_to_trash(path);
    };
    // Resolved from the same roots as the resolver given to files_ below, so tests can put folders
    // exactly where the engine looks for the job's intermediates.
    auto intermediate = platform::shell::PathResolver(roots).resolve(
        std::string(kIntermediateOutputDirName), platform::shell::BaseDirectory::kAppCache);
    // A fatal failure in SetUp keeps the test body from running, so no test dereferences an empty
    // files_.
    ASSERT_TRUE(intermediate);
    intermediate_ = *intermediate;
    files_.emplace(engine_, runtime_, platform::shell::PathResolver(roots), fake_, clock,
                   move_to_trash);
  }

  // Asks the free function directly and does not go through files_, so the decision is tested
  // apart from the moves that follow from it.
  Result<bool> moves_to_trash() { return await(job_input_moves_to_trash(fake_, job_)); }
  Result<PreparedOutputFiles> prepare(std::map<std::string, StagesFile> files) {
    jsbridge::Stages stages;
    stages.files = std::move(files);
    return await(files_->prepare(job_, stages, "job-1-iteration-0"));
  }

  // An intermediate file holding `content`.
  std::string intermediate(const std::string& name, const std::string& content) {
    // Each file made here is also listed as a candidate path. A plain call therefore makes a
    // leftover; output() additionally lists the file as something to move.
    const fs::path p = work_ / (".tarnwhistle-tmp-job-1-iteration-0." + name);
    std::ofstream(p) << content;
    candidate_paths_.push_back(p.string());
    return p.string();
  }
  // Without a final path the output goes to the output folder under its own name. The measured
  // size is the content's length, so it equals the real final size unless a test changes it.
  void output(const std::string& name, const std::string& content, std::string final_path = {}) {
    const std::string from = intermediate(name, content);
    if (final_path.empty()) final_path = (out_ / name).string();
    outputs_.push_back({from, final_path, content.size()});
  }
  // Copies the fixture's members into the candidate, since finalize consumes it; the tests can
  // still read outputs_ and job_ afterwards. Index 1 and number 2 differ so that a mix-up of the
  // two would show in the recorded presets.
  Result<FinalizedCandidate> finalize() {
    SuccessfulCandidate c;
    c.job = job_;
    c.extension.name = "images";
    c.outputs = outputs_;
    c.candidate_paths = candidate_paths_;
    c.quality = "low";
    c.iteration_index = 1;
    c.iteration_number = 2;
    return await(files_->finalize(std::move(c)));
  }
  // How many intermediates have not been moved yet.
  std::size_t pending_intermediates() const {
    // Adds one for each output whose intermediate still exists: 2 of 2 means nothing has moved, 0
    // means all have.
    std::size_t n = 0;
    for (const auto& o : outputs_)
      n += fs::exists(o.intermediate_path);
    return n;
  }
  // How many of the candidate's files are still there, moved outputs aside.
  std::size_t candidate_files_left() const {
    // Outputs made by output() are counted here too until they move. Once they have, the number is
    // that of the leftovers alone.
    std::size_t n = 0;
    for (const auto& p : candidate_paths_)
      n += fs::exists(p);
    return n;
  }
  // Sorted because a directory iterator gives its entries in no fixed order, while the tests
  // compare whole lists. Hidden files are included, so a forgotten temporary copy makes such a
  // comparison fail.
  std::vector<std::string> names_in(const fs::path& dir) const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  fs::path trashed(const std::string& name) const { return xdg_.data() / "Trash" / "files" / name; }

  // One snapshot per call, in order of the calls; the vector's size therefore also proves that the
  // input was trashed exactly once or not at all.
  struct TrashCall {
    std::string path;
    std::size_t intermediates_left;
    std::size_t candidate_files_left;
  };
  fs::path out_, work_, intermediate_;
  std::string input_;
  JobParams job_;
  testing::FakeMediaFiles fake_;
  // Optional because it can only be built in SetUp, once the roots, the clock and the trash
  // wrapper exist. It keeps a reference to fake_, so tests assign to fake_ rather than replace the
  // object.
  std::optional<EngineCandidateFiles> files_;
  std::vector<CandidateOutput> outputs_;
  std::vector<std::string> candidate_paths_;
  std::vector<TrashCall> trash_calls_;
};

// --- whether the input goes to the trash -----------------------------------------------------

TEST_F(OutputFiles, TheFilesOwnBehaviourWinsOverThePresetsAndClipboardJobsKeepTheirInput) {
  struct Case {
    bool clipboard;
    std::string_view own, preset;
    bool expected;
  };
  // An empty name means the setting is absent. In {false, "keep", "moveToTrash", false} the file's
  // own "keep" beats the preset; in the last row both say trash, yet the clipboard source alone
  // makes the answer false.
  const std::vector<Case> cases = {
      {false, "", "moveToTrash", true},
      {false, "", "keep", false},
      {false, "", "", false},
      {false, "keep", "moveToTrash", false},
      {false, "moveToTrash", "keep", true},
      {false, "moveToTrash", "", true},
      {true, "moveToTrash", "moveToTrash", false},
  };
  for (const Case& c : cases) {
    // Also sets the read counters back to zero, so that the expected 0 or 1 holds for each case
    // separately.
    fake_ = {};
    if (!c.own.empty())
      fake_.own = common::CurrentFileParams{.input_file_behaviour = behaviour(c.own)};
    fake_.preset.input_file_behaviour = behaviour(c.preset);
    job_.source = c.clipboard ? common::MediaFileSource(common::source::ClipboardMonitor{})
                              : common::MediaFileSource(common::source::WatchDirectories{});
    auto answer = moves_to_trash();
    ASSERT_TRUE(answer) << answer.error().debug_text();
    EXPECT_EQ(*answer, c.expected) << c.clipboard << " " << c.own << " " << c.preset;
    // A clipboard job reads nothing; any other reads both, whatever the first said.
    EXPECT_EQ(fake_.own_reads, c.clipboard ? 0 : 1);
    EXPECT_EQ(fake_.preset_reads, c.clipboard ? 0 : 1);
  }
}

TEST_F(OutputFiles, TheTrashQuestionPassesOnEitherReadFailure) {
  fake_.own_error = "media-files-handler-per-file-params-poisoned";
  auto own = moves_to_trash();
  ASSERT_FALSE(own);
  EXPECT_EQ(own.error().message(), "media-files-handler-per-file-params-poisoned");

  // The fresh fake drops the first error. The own read now succeeds, so the failure that comes out
  // can only be that of the preset read.
  fake_ = {};
  fake_.own = common::CurrentFileParams{.input_file_behaviour = InputFileBehaviourParams::Keep{}};
  fake_.preset_error = "kv-store-get";
  auto preset = moves_to_trash();
  ASSERT_FALSE(preset);
  EXPECT_EQ(preset.error().message(), "kv-store-get");
}

// --- preparing an iteration's files ----------------------------------------------------------

TEST_F(OutputFiles, WithoutDeclaredFilesOnlyTheInputIsPrepared) {
  auto prepared = prepare({});
  ASSERT_TRUE(prepared) << prepared.error().debug_text();
  EXPECT_EQ(*prepared, (PreparedOutputFiles{{{"input", input_}}, {}}));
  // With no declared file there is nothing to place, so not even the parent folder of the
  // intermediates may appear.
  EXPECT_FALSE(fs::exists(xdg_.data() / "com.tarnwhistle" / "intermediate-output"));
}

TEST_F(OutputFiles, DeclaredFilesGetTheIterationsIntermediatePathsAndMayTakeTheInputKey) {
  fake_.own = common::CurrentFileParams{.enable_copy_fs_metadata = true};
  // The files sit in a std::map, so they are visited in key order: "input", "log", "out". The
  // expected paths follow that order and not the order written here.
  auto prepared = prepare({{"out", StagesFileOutput{"out.jpg"}},
                           {"input", StagesFileOutput{"converted.jpg"}},
                           {"log", StagesFileTemporary{"pass.log"}}});
  ASSERT_TRUE(prepared) << prepared.error().debug_text();
  const fs::path dir =
      xdg_.data() / "com.tarnwhistle" / "intermediate-output" / "job-1-iteration-0";
  const auto at = [&](const std::string& name) {
    return (dir / (".tarnwhistle-tmp-job-1-iteration-0." + name)).string();
  };
  // The "input" entry now names the intermediate of converted.jpg; the real input path is no
  // longer in the map.
  EXPECT_EQ(prepared->files,
            (std::map<std::string, std::string>{
                {"input", at("converted.jpg")}, {"log", at("pass.log")}, {"out", at("out.jpg")}}));
  EXPECT_EQ(prepared->paths,
            (std::vector<std::string>{at("converted.jpg"), at("pass.log"), at("out.jpg")}));
  EXPECT_TRUE(fs::is_directory(dir));
  // The job carries its file parameters: the media-file handler is not asked again.
  EXPECT_TRUE(fake_.resolves.empty());
  EXPECT_EQ(fake_.own_reads, 0);
}

TEST_F(OutputFiles, PreparationEndsAtTheFirstRefusedPathAndNeverAsksTheHandler) {
  // The handler's reads would fail: a preparation that still asked them could not succeed.
  fake_.own_error = "media-files-handler-per-file-params-poisoned";
  fake_.resolve_error = "unknown-input-file-directory photo.jpg";
  auto prepared = prepare({{"out", StagesFileOutput{"out.jpg"}}});
  ASSERT_TRUE(prepared) << prepared.error().debug_text();

  // The name climbs out of the iteration's folder, so joining it is refused and the whole
  // preparation fails with that error.
  auto refused = prepare({{"out", StagesFileOutput{"../../escape.jpg"}}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "output-file-intermediate-resolve-join-path");
}

// --- finalising the kept candidate -----------------------------------------------------------

TEST_F(OutputFiles, AnExistingFinalFileIsBackedUpBesideItUnderTheCurrentSecond) {
  // The name is split at its last dot, so "archive.tar.gz" has the stem "archive.tar" and the
  // extension "gz". A leading dot starts no extension: ".profile" is all stem, and like "notes"
  // its backup ends without a dot.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"photo.jpg", "photo - BACKUP 1700000000.jpg"},
      {"notes", "notes - BACKUP 1700000000"},
      {"archive.tar.gz", "archive.tar - BACKUP 1700000000.gz"},
      {".profile", ".profile - BACKUP 1700000000"},
  };
  // Moves the job's input out of the output folder, so that photo.jpg there is an ordinary old
  // file to back up and not the input.
  job_.input_file_path = input_ = (work_ / "elsewhere.jpg").string();
  std::ofstream(input_) << "the input";
  for (const auto& [name, backup] : cases) {
    std::ofstream(out_ / name) << "old " + name;
    output(name, "new " + name);
  }
  auto finalized = finalize();
  ASSERT_TRUE(finalized) << finalized.error().debug_text();

  ASSERT_EQ(finalized->output_files.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& [name, backup] = cases[i];
    EXPECT_EQ(read(out_ / backup), "old " + name);
    EXPECT_EQ(read(out_ / name), "new " + name);
    EXPECT_EQ(finalized->output_files[i],
              (OutputFileInfo{(out_ / name).string(), ("new " + name).size()}));
  }
  EXPECT_EQ(finalized->job.id, "job-1");
  EXPECT_EQ(finalized->extension.name, "images");
  // The candidate's presets and iteration are now the job's execution presets.
  EXPECT_EQ(execution_presets_get(engine_, "job-1"),
            (ExecutionPresets{job_effective_presets(job_), 2}));
  // Neither the file nor the preset sets a behaviour here, and an unset behaviour keeps the input.
  EXPECT_TRUE(fs::exists(input_));
  EXPECT_TRUE(trash_calls_.empty());
}

TEST_F(OutputFiles, ABackupNeverReplacesAnEarlierBackupOfTheSameSecond) {
  job_.input_file_path = input_ = (work_ / "elsewhere.jpg").string();
  std::ofstream(input_) << "the input";
  std::ofstream(out_ / "photo.jpg") << "second";
  // The name the backup would get first is already taken, so the file holding "second" must move
  // on to the "(2)" name.
  std::ofstream(out_ / "photo - BACKUP 1700000000.jpg") << "first";
  output("photo.jpg", "third");
  auto finalized = finalize();
  ASSERT_TRUE(finalized) << finalized.error().debug_text();
  EXPECT_EQ(read(out_ / "photo - BACKUP 1700000000.jpg"), "first");
  EXPECT_EQ(read(out_ / "photo - BACKUP 1700000000 (2).jpg"), "second");
  EXPECT_EQ(read(out_ / "photo.jpg"), "third");
}

TEST_F(OutputFiles, AnInputGoingToTheTrashLeavesOnceBeforeAnOutputTakesItsPath) {
  fake_.preset.input_file_behaviour = InputFileBehaviourParams::MoveToTrash{};
  // The extra "." makes this path differ from input_ as text though it names the same file. A
  // plain string comparison would miss the match, and the input would be backed up instead of
  // trashed first.
  output("photo.jpg", "the output", (out_ / "." / "photo.jpg").string());
  output("photo-small.jpg", "small");
  auto finalized = finalize();
  ASSERT_TRUE(finalized) << finalized.error().debug_text();

  ASSERT_EQ(trash_calls_.size(), 1u);
  EXPECT_EQ(trash_calls_[0].path, input_);
  EXPECT_EQ(trash_calls_[0].intermediates_left, 2u);  // before anything moved
  EXPECT_EQ(read(trashed("photo.jpg")), "the input");
  EXPECT_EQ(read(input_), "the output");
  // No backup: the input's path was free when the output arrived.
  EXPECT_EQ(names_in(out_), (std::vector<std::string>{"photo-small.jpg", "photo.jpg"}));
}

TEST_F(OutputFiles, AnInputGoingToTheTrashLeavesAfterTheOutputsWhenNoneTakesItsPath) {
  fake_.own =
      common::CurrentFileParams{.input_file_behaviour = InputFileBehaviourParams::MoveToTrash{}};
  output("photo-1.jpg", "one");
  output("photo-2.jpg", "two");
  // Listed as a candidate file but not as an output, so it is the one file still counted when the
  // trash is called.
  const std::string log = intermediate("pass.log", "log");
  auto finalized = finalize();
  ASSERT_TRUE(finalized) << finalized.error().debug_text();
  ASSERT_EQ(trash_calls_.size(), 1u);
  EXPECT_EQ(trash_calls_[0].intermediates_left, 0u);
  // The leftovers go last, after the input.
  EXPECT_EQ(trash_calls_[0].candidate_files_left, 1u);
  EXPECT_FALSE(fs::exists(log));
  EXPECT_FALSE(fs::exists(input_));
  EXPECT_EQ(read(trashed("photo.jpg")), "the input");
  EXPECT_EQ(names_in(out_), (std::vector<std::string>{"photo-1.jpg", "photo-2.jpg"}));
}

TEST_F(OutputFiles, AClipboardJobKeepsItsInputWhateverThePresetSays) {
  job_.source = common::source::ClipboardMonitor{};
  fake_.preset.input_file_behaviour = InputFileBehaviourParams::MoveToTrash{};
  output("photo-1.jpg", "one");
  auto finalized = finalize();
  ASSERT_TRUE(finalized) << finalized.error().debug_text();
  EXPECT_TRUE(trash_calls_.empty());
  EXPECT_EQ(read(input_), "the input");
}

TEST_F(OutputFiles, LeftoverCandidateFilesGoButTheInputStays) {
  output("photo-1.jpg", "one");
  const std::string log = intermediate("pass.log", "log");
  candidate_paths_.push_back((out_ / "." / "photo.jpg").string());  // the input, written apart
  auto finalized = finalize();
  ASSERT_TRUE(finalized) << finalized.error().debug_text();
  EXPECT_FALSE(fs::exists(log));
  // One file was moved out and the other deleted, so nothing remains in the folder the
  // intermediates came from.
  EXPECT_TRUE(fs::is_empty(work_));
  EXPECT_EQ(read(input_), "the input");
}

// The last output's move takes every intermediate folder of the job with it and no other job's;
// the outputs before it still move from theirs, and an output copied from another file system
// leaves the folders to the run.
TEST_F(OutputFiles, TheLastMoveTakesTheJobsIntermediateFoldersAndNoOthers) {
  // The second pass makes the folders again, since the first removed those of job-1. Its outputs
  // find the files of the first pass at their targets, which is why only the contents and the
  // intermediate folders are compared.
  for (const bool across : {false, true}) {
    SCOPED_TRACE(across ? "across file systems" : "renamed");
    // "job-10-iteration-0" begins with "job-1" as well, so matching folders by the bare job id
    // would wrongly delete it.
    const std::vector<std::string> folders = {"job-1-iteration-0", "job-1-iteration-1",
                                              "job-10-iteration-0", "other-iteration-0"};
    for (const std::string& name : folders) {
      fs::create_directories(intermediate_ / name);
      std::ofstream(intermediate_ / name / ".tarnwhistle-tmp-left.jpg") << "x";
    }
    outputs_.clear();
    candidate_paths_.clear();
    // Both outputs start in the same folder. Were it removed at the first move, the second output
    // would have no source left.
    for (const std::string name : {"photo-1.jpg", "photo-2.jpg"}) {
      const fs::path from = intermediate_ / "job-1-iteration-1" / (".tarnwhistle-tmp-" + name);
      std::ofstream(from) << name;
      candidate_paths_.push_back(from.string());
      outputs_.push_back({from.string(), (out_ / name).string(), name.size()});
    }
    const std::string last = outputs_.back().intermediate_path;
    // Only the last output's rename reports another file system; the first is renamed for real in
    // both passes.
    zodovud::path::ScopedFsFault exdev([&](std::string_view step, std::string_view path) {
      return across && step == "rename" && path == last ? EXDEV : 0;
    });
    auto finalized = finalize();
    ASSERT_TRUE(finalized) << finalized.error().debug_text();
    EXPECT_EQ(read(out_ / "photo-1.jpg"), "photo-1.jpg");
    EXPECT_EQ(read(out_ / "photo-2.jpg"), "photo-2.jpg");
    // The flag tells whether finalisation itself removed the folders. After a copied last output
    // it is false and all four folders are still there.
    EXPECT_EQ(finalized->intermediate_folders_removed, !across);
    const std::vector<std::string> others = {"job-10-iteration-0", "other-iteration-0"};
    EXPECT_EQ(names_in(intermediate_), across ? folders : others);
  }
}

TEST_F(OutputFiles, AnOutputOnAnotherFileSystemLandsWithItsModeAndTimes) {
  output("photo-1.jpg", "across devices");
  const std::string from = outputs_[0].intermediate_path;
  // utimensat takes the access time first and the modification time second. The two differ in
  // seconds and nanoseconds, so swapped or rounded times would be noticed.
  const struct timespec times[2] = {{1'600'000'000, 123'456'789}, {1'500'000'000, 987'654'321}};
  ASSERT_EQ(::chmod(from.c_str(), 0640), 0);
  ASSERT_EQ(::utimensat(AT_FDCWD, from.c_str(), times, 0), 0);
  const std::string log = intermediate("pass.log", "log");
  // Fails just the rename whose source is the intermediate. The later rename of the hidden copy
  // has another source path and goes through.
  zodovud::path::ScopedFsFault exdev([&](std::string_view step, std::string_view path) {
    return step == "rename" && path == from ? EXDEV : 0;
  });
  auto finalized = finalize();
  ASSERT_TRUE(finalized) << finalized.error().debug_text();
  EXPECT_FALSE(fs::exists(log));

  const std::string final_path = outputs_[0].final_path;
  struct stat st {};
  ASSERT_EQ(::stat(final_path.c_str(), &st), 0);  // before reading it moves the access time
  // The mask drops the file type bits and keeps the permissions together with the set-id and
  // sticky bits.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_mtim.tv_sec, 1'500'000'000);
  EXPECT_EQ(st.st_mtim.tv_nsec, 987'654'321);
  EXPECT_EQ(st.st_atim.tv_sec, 1'600'000'000);
  EXPECT_EQ(st.st_atim.tv_nsec, 123'456'789);
  EXPECT_EQ(read(final_path), "across devices");
  EXPECT_FALSE(fs::exists(from));
  // No hidden copy is left beside the output.
  EXPECT_EQ(names_in(out_), (std::vector<std::string>{"photo-1.jpg", "photo.jpg"}));
}

// The copy beside the output lies outside the program's folders: it is recorded before it is made
// and forgotten once it has landed; with nowhere to record it, it is not made.
TEST_F(OutputFiles, ACopyAcrossFileSystemsIsRecordedUntilItLands) {
  // The expected row below carries engine_run_id(), so this query has to return rows of the
  // present run too. The check inside is an EXPECT because a fatal assertion cannot be used in a
  // function that returns a value.
  const auto records = [this] {
    auto rows = await(pool_->run<std::vector<sql::TemporaryFileRecord>>(
        [](service::sql::Connection& c) { return sql::temporary_files_select_other_runs(c, ""); }));
    EXPECT_TRUE(rows) << rows.error().debug_text();
    return rows ? *rows : std::vector<sql::TemporaryFileRecord>{};
  };
  output("photo-1.jpg", "across devices");
  const std::string hidden_prefix = (out_ / ".tarnwhistle-tmp-").string();
  std::vector<sql::TemporaryFileRecord> while_copied;
  std::string copy;
  zodovud::path::ScopedFsFault faults([&](std::string_view step, std::string_view path) {
    if (step != "rename") return 0;
    if (path.starts_with(work_.string())) return EXDEV;
    // This rename is the moment when the hidden copy is complete but has not landed. Reading the
    // table here proves that the record exists by then, and the path seen here is the only way the
    // test learns the copy's name.
    if (path.starts_with(hidden_prefix)) {
      copy = path;
      while_copied = records();
    }
    return 0;
  });
  auto finalized = finalize();
  ASSERT_TRUE(finalized) << finalized.error().debug_text();
  EXPECT_EQ(while_copied, (std::vector<sql::TemporaryFileRecord>{
                              {.path = copy, .job_id = "job-1", .run_id = engine_run_id()}}));
  EXPECT_TRUE(records().empty());

  outputs_.clear();
  candidate_paths_.clear();
  output("photo-2.jpg", "not recorded");
  // Without the table the record cannot be written. The fault above is still active, so
  // photo-2.jpg needs the copy as well and must be refused.
  ASSERT_NO_FATAL_FAILURE(exec("DROP TABLE temporary_files"));
  auto refused = finalize();
  ASSERT_FALSE(refused);
  // The reason is looked up in the whole error chain, since outer contexts may stand in front of
  // it.
  EXPECT_THAT(refused.error().chain(),
              ::testing::Contains(::testing::StartsWith("cross-device-move-record from=")));
  EXPECT_EQ(read(outputs_[0].intermediate_path), "not recorded");
  // Neither photo-2.jpg nor a hidden copy may appear, which shows that the refusal came before
  // anything was written beside the target.
  EXPECT_EQ(names_in(out_), (std::vector<std::string>{"photo-1.jpg", "photo.jpg"}));
}

// The same through the kernel's own EXDEV, where the machine has a second file system at hand.
TEST_F(OutputFiles, AnOutputMovesAcrossARealSecondFileSystem) {
  struct stat shm {
  }, out{};
  // Needs a writable /dev/shm directory whose device number differs from that of the output
  // folder. On the same device the rename would simply succeed and prove nothing about copying.
  if (::stat("/dev/shm", &shm) != 0 || !S_ISDIR(shm.st_mode) || ::access("/dev/shm", W_OK) != 0 ||
      ::stat(out_.c_str(), &out) != 0 || shm.st_dev == out.st_dev) {
    GTEST_SKIP() << "no second writable file system at /dev/shm";
  }
  // Serves only to lend its unique folder name to the one made under /dev/shm, so that runs side
  // by side do not share a folder.
  service::sql::testing::TempDir other("output-files-shm");
  const fs::path shm_dir = fs::path("/dev/shm") / other.path().filename();
  fs::create_directories(shm_dir);
  const fs::path from = shm_dir / ".tarnwhistle-tmp-job-1-iteration-0.photo-1.jpg";
  std::ofstream(from) << "from memory";
  const struct timespec times[2] = {{1'600'000'000, 5}, {1'500'000'000, 7}};
  ASSERT_EQ(::utimensat(AT_FDCWD, from.c_str(), times, 0), 0);
  // Added by hand because output() writes into work_; 11 is the length of "from memory".
  outputs_.push_back({from.string(), (out_ / "photo-1.jpg").string(), 11});
  auto finalized = finalize();
  std::error_code ec;
  // Done before the result is checked, because a failing ASSERT leaves the test at once and would
  // leave the folder in shared memory.
  fs::remove_all(shm_dir, ec);
  ASSERT_TRUE(finalized) << finalized.error().debug_text();
  struct stat st {};
  ASSERT_EQ(::stat((out_ / "photo-1.jpg").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1'500'000'000);
  EXPECT_EQ(st.st_mtim.tv_nsec, 7);
  EXPECT_EQ(read(out_ / "photo-1.jpg"), "from memory");
  EXPECT_FALSE(fs::exists(from));
}

TEST_F(OutputFiles, AFailedCrossDeviceMoveLeavesTheTargetAndTheIntermediateAlone) {
  std::ofstream(out_ / "photo-1.jpg") << "old";
  output("photo-1.jpg", "new");
  const std::string from = outputs_[0].intermediate_path;
  const std::string hidden_prefix = (out_ / ".tarnwhistle-tmp-").string();
  // The first rename sends the move down the copying path, and the second, from the hidden name to
  // the target, then fails. The intermediate must survive this, as it is removed only after the
  // copy has landed.
  zodovud::path::ScopedFsFault faults([&](std::string_view step, std::string_view path) {
    if (step != "rename") return 0;
    if (path == from) return EXDEV;
    return path.starts_with(hidden_prefix) ? EIO : 0;
  });
  auto finalized = finalize();
  ASSERT_FALSE(finalized);
  EXPECT_EQ(finalized.error().message(), "finalize-output-file-candidate");
  EXPECT_EQ(read(from), "new");
  // The old file was backed up before the move failed; nothing stands at the target now.
  EXPECT_EQ(names_in(out_),
            (std::vector<std::string>{"photo-1 - BACKUP 1700000000.jpg", "photo.jpg"}));
}

TEST_F(OutputFiles, AnUnreadableFinalSizeIsTheMeasuredSize) {
  output("photo-1.jpg", "four");
  // Unlike the real length of 4, so the result shows which of the two sizes was used.
  outputs_[0].size = 12345;
  const std::string from = outputs_[0].intermediate_path;
  const std::string to = outputs_[0].final_path;
  // Looks at the target before the move are let through, and only those after it fail. It is
  // atomic because the file work, and with it this callback, runs on the blocking pool while the
  // test's thread owns the variable.
  std::atomic<bool> moved{false};
  zodovud::path::ScopedFsFault faults([&](std::string_view step, std::string_view path) {
    if (step == "rename" && path == from) moved = true;
    return step == "stat" && path == to && moved ? EACCES : 0;
  });
  auto finalized = finalize();
  ASSERT_TRUE(finalized) << finalized.error().debug_text();
  EXPECT_EQ(finalized->output_files, (std::vector<OutputFileInfo>{{to, 12345}}));
}

TEST_F(OutputFiles, AFailureStopsFinalisationAndKeepsTheLeftovers) {
  output("photo-1.jpg", "one");
  const std::string log = intermediate("pass.log", "log");
  // With its source gone the output cannot be moved, and finalisation ends before it gets to
  // deleting leftovers.
  fs::remove(outputs_[0].intermediate_path);
  auto missing = finalize();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "finalize-output-file-candidate");
  EXPECT_TRUE(fs::exists(log));

  // The backup's own rename fails.
  outputs_.clear();
  // candidate_paths_ is not cleared, so the log from the first half is still a leftover of this
  // second candidate.
  std::ofstream(out_ / "photo-2.jpg") << "old";
  output("photo-2.jpg", "two");
  const std::string target = (out_ / "photo-2.jpg").string();
  // The target is the source of a rename only when it is being set aside as a backup, so this
  // fault hits the backup and not the output's own move.
  zodovud::path::ScopedFsFault faults([&](std::string_view step, std::string_view path) {
    return step == "rename" && path == target ? EIO : 0;
  });
  auto blocked = finalize();
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().message(), "postprocess-files-backup-existing-final-output");
  // The failed backup leaves the old file where it was, and the output must not replace it.
  EXPECT_EQ(read(target), "old");
  EXPECT_TRUE(fs::exists(log));
}

}  // namespace
}  // namespace tw::features::ext::engine
