/*
 * Exercises a real handler over the fixture's saved presets, engine tables and recording pop-over
 * manager. The tests put files into the handler, write the per-file stores beside it, then read
 * the outcome through the handler's free functions or through `HandlerMediaFiles`. Coroutines are
 * driven to their end with `run`, while work left to the background is polled with `wait_until`.
 * The tests that expect the preview folder call `init` first, since that call creates it.
 */
#include "features/mf/handler.h"
#include "features/mf/handler_test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "features/deps/provider.h"
#include "features/ext/engine/notifier.h"
#include "features/mediapresets/file_settings.h"
#include "features/mediapresets/store_test_support.h"
#include "features/mf/handler_media_files.h"
#include "features/popover/recording_manager.h"
#include "features/usersettings/user_settings_reader.h"
#include "lib/runtime/block_on.h"
#include "platform/shell/app.h"
#include "platform/shell/path_resolver.h"
#include "service/osexec/run_to_completion.h"
#include "support/wait_until.h"

namespace tw::features::mf {
namespace handler_test {
namespace {

using namespace testing;
using tw::testing::wait_until;

// googletest builds a new object for each test, so every test starts with its own stores,
// application and handler. `insert` asserts inside a helper: a refused file marks the test as
// failed but does not end its body.
class HandlerTest : public ::testing::Test, public HandlerFixture {};

TEST_F(HandlerTest, IsRegisteredAndClonesUsedFromOtherTasksShareTheFiles) {
  EXPECT_EQ(f_.app->state<Handler>(), handler_);
  // Copying a handler does not copy its file table: an insert made through either object is seen
  // through the other.
  Handler clone = *handler_;
  // The handler and the file are by-value parameters, so the coroutine's frame owns both for as
  // long as it runs.
  auto insert_from_task = [](Handler h, MediaFile f) -> asio::awaitable<bool> {
    co_return media_files_handler_insert_file(h, std::move(f));
  };
  EXPECT_TRUE(run(insert_from_task(clone, file("file_1", "/in/a.mp4"))));
  std::thread other([&] {
    EXPECT_TRUE(media_files_handler_insert_file(*handler_, file("file_2", "/in/b.mp4")));
  });
  // The join orders the second insert before the count below; without it the count could see one
  // file, and the thread object would be destroyed while still joinable.
  other.join();
  EXPECT_EQ(media_files_handler_get_files(clone).size(), 2u);
  EXPECT_EQ(media_files_handler_get_file(*handler_, "file_1"), file("file_1", "/in/a.mp4"));

  // A tracked path or id is not registered twice.
  EXPECT_FALSE(media_files_handler_insert_file(clone, file("file_3", "/in/a.mp4")));
  // Here the path is new and only the id is taken, the reverse of the case above. Either clash
  // refuses the whole record, so the next two lookups find neither the new id nor the new path.
  EXPECT_FALSE(media_files_handler_insert_file(clone, file("file_1", "/in/c.mp4")));
  EXPECT_EQ(media_files_handler_get_file(*handler_, "file_3"), std::nullopt);
  EXPECT_EQ(media_files_handler_find_by_input_path(*handler_, "/in/c.mp4"), std::nullopt);
}

// Lookup compares the stored text and normalises nothing, so two spellings of one location on disk
// count as two different paths.
TEST_F(HandlerTest, APathMatchesOnlyByteForByte) {
  insert(file("file_1", "/in/a.mp4"));
  insert(file("file_2", "/in/Ä.mp4"));
  EXPECT_EQ(media_files_handler_find_by_input_path(*handler_, "/in/a.mp4")->id, "file_1");
  EXPECT_EQ(media_files_handler_find_by_input_path(*handler_, "/in/Ä.mp4")->id, "file_2");
  // The variants differ by letter case, a trailing space, a `.` segment, a doubled slash, a
  // missing leading slash, and an "A" followed by the combining diaeresis U+0308 (bytes cc 88),
  // which looks like the stored "Ä" but has other bytes.
  for (const char* other :
       {"/in/A.mp4", "/in/a.mp4 ", "/in/./a.mp4", "/in//a.mp4", "in/a.mp4", "/in/A\xcc\x88.mp4"}) {
    SCOPED_TRACE(other);
    EXPECT_EQ(media_files_handler_find_by_input_path(*handler_, other), std::nullopt);
  }
}

TEST_F(HandlerTest, TheCellsStartEmptyAndASwapReportsOnlyADifferentText) {
  for (auto* cell : {handler_->serialized_files.get(), handler_->serialized_combined_all.get(),
                     handler_->serialized_combined_popover.get()}) {
    EXPECT_EQ(media_files_handler_read_serialized_state(*cell), "{}");
    // A cell starts as "{}", so swapping in "{}" reports no change; {"a":1} then reports one, and
    // the same text a second time does not. A caller can use the result to tell whether there is
    // anything new.
    EXPECT_FALSE(media_files_handler_swap_serialized_state(*cell, "{}"));
    EXPECT_TRUE(media_files_handler_swap_serialized_state(*cell, R"({"a":1})"));
    EXPECT_FALSE(media_files_handler_swap_serialized_state(*cell, R"({"a":1})"));
    EXPECT_EQ(media_files_handler_read_serialized_state(*cell), R"({"a":1})");
  }
  // Each cell is its own.
  EXPECT_TRUE(media_files_handler_swap_serialized_state(*handler_->serialized_files, "{}"));
  EXPECT_EQ(media_files_handler_read_serialized_state(*handler_->serialized_combined_all),
            R"({"a":1})");
}

TEST_F(HandlerTest, TheIdSetsAreTheEnginesCancelSetAndANamedSecondSet) {
  // This compares pointers, not contents: the handler's cancel set must be the very object the
  // engine reads, or an id added on one side would be missed on the other.
  EXPECT_EQ(handler_->cancelled_ids, handler_->engine_state.cancel_requested);
  EXPECT_EQ(handler_->cancelled_ids->name(), "media-files-handler-cancelled-ids-poisoned");
  EXPECT_EQ(handler_->restart_suppressed_ids->name(),
            "media-files-handler-restart-suppressed-ids-poisoned");
  // Adding to one set and finding the other still empty shows that the two do not share storage.
  engine::keyed_id_set_add(*handler_->restart_suppressed_ids, "file_1");
  EXPECT_TRUE(engine::keyed_id_set_copy(*handler_->cancelled_ids).empty());
}

TEST_F(HandlerTest, HandsOutNoEngineStepsBeforeTheProgramBindsThem) {
  // The call goes through the engine's interface, so the override is what gets tested. Until steps
  // are bound it answers with an error rather than a null pointer.
  const engine::EngineAccess& access = *handler_;
  auto steps = access.job_steps();
  ASSERT_FALSE(steps);
  EXPECT_EQ(steps.error().message(), "ext-engine-access-unbound");
}

// The seam must agree with the direct lookup for three states: settings without any output member,
// settings with one, and no settings at all.
TEST_F(HandlerTest, TheEnginesSeamAnswersTheFileOutputSettings) {
  HandlerMediaFiles media_files(handler_);
  media_files_settings_params_set(*handler_->per_file_params, "file_1",
                                  {.enable_copy_fs_metadata = true});
  media_files_settings_params_set(*handler_->per_file_params, "file_2",
                                  {.output_directory = OutputFileDirectoryParams::Custom{"/x"},
                                   .enable_copy_fs_metadata = true});
  for (const char* id : {"file_1", "file_2", "file_3"}) {
    SCOPED_TRACE(id);
    auto seam = run(media_files.per_file_params(id));
    ASSERT_TRUE(seam);
    EXPECT_EQ(*seam, media_files_per_file_output_params(*handler_->per_file_params, id));
  }
  // "file_1" has only the metadata flag, which is no output setting, so the answer is empty.
  // "file_2" has the same flag and a directory; only the directory comes back.
  EXPECT_EQ(*run(media_files.per_file_params("file_1")), std::nullopt);
  EXPECT_EQ(*run(media_files.per_file_params("file_2")),
            (CurrentFileParams{.output_directory = OutputFileDirectoryParams::Custom{"/x"}}));
  // The fixture stores "a" as the selected preset, and its four saved rows add up to `kSelected`.
  EXPECT_EQ(run(media_files.selected_processing_settings()), kSelected);
}

// Two stored parts act differently. A source part replaces the preset base as a whole, even where
// its members are unset; a settings part is laid over the base member by member. In the last row
// the settings hold only a false metadata flag, so the result keeps the directory, name and input
// behaviour of `kSelected` and turns its true flag to false.
TEST_F(HandlerTest, CurrentSettingsLayerTheFilesOwnOverItsBase) {
  struct Row {
    const char* name;
    common::MediaFileSource from;
    std::optional<CurrentFileParams> source;
    std::optional<CurrentFileParams> settings;
    CurrentFileParams current;
  };
  const CurrentFileParams source_dir{.output_directory = OutputFileDirectoryParams::Custom{"/s"}};
  const Row rows[] = {
      {"a pop-over file takes the pop-over's preset", source::PopoverWindow{}, std::nullopt,
       std::nullopt, kPopover},
      {"a main-window file takes the selected preset", source::MainWindow{false}, std::nullopt,
       std::nullopt, kSelected},
      {"a source part is the whole base, unset members included", source::PopoverWindow{},
       source_dir, std::nullopt, source_dir},
      {"the settings part wins over the base", source::MainWindow{false}, std::nullopt,
       CurrentFileParams{.enable_copy_fs_metadata = false},
       CurrentFileParams{kSelected.output_directory, kSelected.output_file_name,
                         kSelected.input_file_behaviour, false}},
  };
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Rows are numbered from 1 and each gets its own id and path, as a repeated one would be
    // refused; the check after the loop relies on "file_3" being the source-part row.
    const std::string id = "file_" + std::to_string(++n);
    insert(file(id, "/in/" + id, row.from));
    if (row.source) media_files_source_params_set(*handler_->per_file_params, id, *row.source);
    if (row.settings)
      media_files_settings_params_set(*handler_->per_file_params, id, *row.settings);
    auto got = current(id);
    ASSERT_TRUE(got) << got.error().full_text();
    EXPECT_EQ(*got, row.current);
  }
  // A source part leaving the output name unset leaves the current one unset.
  EXPECT_EQ(current("file_3")->output_file_name, std::nullopt);
}

TEST_F(HandlerTest, SavedPresetFailuresAndUntrackedFilesFail) {
  insert(file("file_1", "/in/a.mp4", source::MainWindow{false}));
  // Asked while the presets are still intact, so the failure can come only from the unknown id.
  auto untracked = current("file_9");
  ASSERT_FALSE(untracked);
  EXPECT_EQ(untracked.error().chain(), std::vector<std::string>{"media-file-not-found file_9"});

  // With the rows gone even the selected id is missing. The handler's error chain must equal that
  // of the direct presets call, which means the failure is passed up with no context added.
  f_.clear_rows();
  auto direct = run(
      mediapresets::media_presets_get_selected_presets_and_settings(*f_.store, MediaType::video));
  ASSERT_FALSE(direct);
  ASSERT_EQ(direct.error().message(), "media-presets-selected-id-missing");
  auto base = current("file_1");
  ASSERT_FALSE(base);
  EXPECT_EQ(base.error().chain(), direct.error().chain());
}

// An override comes from the record's source flag, a non-empty settings part, or a preset override
// with a real value other than trim. Trim alone does not count, nor does a null quality beside it,
// nor a source part without the flag.
TEST_F(HandlerTest, OnlyTheFilesOwnChoicesCountAsAnOverride) {
  struct Row {
    const char* name;
    bool source_flag;
    std::optional<CurrentFileParams> settings;
    std::optional<CurrentFileParams> source;
    std::optional<const char*> presets_override;
    bool reset;
    bool has_override;
  };
  const CurrentFileParams copy{.enable_copy_fs_metadata = true};
  const Row rows[] = {
      {"nothing", false, std::nullopt, std::nullopt, std::nullopt, false, false},
      {"only trim", false, std::nullopt, std::nullopt, R"({"trim":{"start":1}})", false, false},
      {"trim and a null quality", false, std::nullopt, std::nullopt,
       R"({"trim":{"start":1},"quality":null})", false, false},
      {"a quality", false, std::nullopt, std::nullopt, R"({"quality":{"type":"low"}})", false,
       true},
      {"a settings part", false, copy, std::nullopt, std::nullopt, false, true},
      {"the source flag alone", true, std::nullopt, std::nullopt, std::nullopt, false, true},
      {"the source flag after a reset", true, copy, std::nullopt, R"({"quality":{"type":"low"}})",
       true, true},
      {"a reset without the flag", false, copy, std::nullopt, R"({"quality":{"type":"low"}})", true,
       false},
      {"the source part alone", false, std::nullopt, copy, std::nullopt, false, false},
  };
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string id = "file_" + std::to_string(++n);
    // The flag belongs to the file record, not to the stores the reset touches, so it still counts
    // after a reset.
    const MediaFile f = file(id, "/in/" + id, source::AppMenu{}, row.source_flag);
    insert(f);
    if (row.settings)
      media_files_settings_params_set(*handler_->per_file_params, id, *row.settings);
    if (row.source) media_files_source_params_set(*handler_->per_file_params, id, *row.source);
    if (row.presets_override)
      media_presets_override_set(*handler_->presets_override, id,
                                 nlohmann::json::parse(*row.presets_override));
    // A reset drops the preset override but writes an empty settings part instead of removing it.
    // The row without the flag expects false, so a part with no member set must not count as a
    // choice.
    if (row.reset) {
      media_presets_override_remove(*handler_->presets_override, id);
      media_files_settings_params_set(*handler_->per_file_params, id, {});
    }
    EXPECT_EQ(media_files_handler_has_settings_override(*handler_, f), row.has_override);
  }
}

// Without the active requirement only the source matters: a deep link does not count, while the
// clipboard monitor and the pop-over window do. With it, a file needs both such a source and a job
// still under way.
TEST_F(HandlerTest, PopoverFilesCountBySourceAndWithRequireActiveByJob) {
  insert(file("file_1", "/in/a.mp4", source::DeeplinkAddFiles{}));
  EXPECT_FALSE(media_files_handler_has_popover_files(*handler_, false));
  insert(file("file_2", "/in/b.mp4", source::ClipboardMonitor{}));
  insert(file("file_3", "/in/c.mp4", source::PopoverWindow{}));
  EXPECT_TRUE(media_files_handler_has_popover_files(*handler_, false));
  // No jobs yet: nothing is active.
  EXPECT_FALSE(media_files_handler_has_popover_files(*handler_, true));

  const engine::JobStage stage{"encode", 0, 1, std::nullopt};
  const auto& jobs = handler_->engine_state;
  // "file_1" is running but came from a deep link, so its job must not make the pop-over count as
  // active.
  engine::engine_jobs_insert(
      jobs, "file_1",
      engine::JobRunning{"file_1", "/in/a.mp4", engine::JobProgressIndeterminate{}, stage});
  engine::engine_jobs_insert(jobs, "file_2",
                             engine::JobCompleted{"file_2", "/in/b.mp4", stage, std::nullopt, 5});
  engine::engine_jobs_insert(
      jobs, "file_3",
      engine::JobError{"file_3", "/in/c.mp4", "failed", std::nullopt, stage, {}, {}, std::nullopt});
  // The two files with a pop-over source have a completed and a failed job, both finished states,
  // and the one running job belongs to the wrong source.
  EXPECT_FALSE(media_files_handler_has_popover_files(*handler_, true));
  // Inserting under an id that already has a job replaces that job, so "file_3" goes from failed
  // to queued and then to pending, and each of these counts as active.
  for (engine::Job active : {engine::Job(engine::JobQueued{"file_3", "/in/c.mp4"}),
                             engine::Job(engine::JobPending{"file_3", "/in/c.mp4"})}) {
    engine::engine_jobs_insert(jobs, "file_3", active);
    EXPECT_TRUE(media_files_handler_has_popover_files(*handler_, true));
  }
}

TEST_F(HandlerTest, ItsPopoverObserverReachesTheRegisteredManager) {
  // The visibility is set before the notice because the expected call depends on it: shown for a
  // drag, the pop-over is updated with the reason `Drag`.
  manager_->set_visibility(popover::PopoverVisibilityState::ShownForDrag);
  insert(file("file_1", "/in/a.mp4", source::PopoverWindow{}));
  const bool has_files = media_files_handler_has_popover_files(*handler_, false);
  ASSERT_TRUE(run(popover_observer_notify(
      handler_->popover_observer,
      {PopoverFilesChangeKind::files_added, source::PopoverWindow{}, has_files})));
  // The manager may record its call after the notify has returned, so the test polls before it
  // compares.
  ASSERT_TRUE(wait_until([&] { return !manager_->calls().empty(); }));
  EXPECT_EQ(manager_->calls(),
            (std::vector<popover::testing::ManagerCall>{popover::testing::UpdateAtCursor{
                popover::PopoverVisibilityAction::Show, popover::PopoverShowReason::Drag}}));
}

TEST_F(HandlerTest, AFinishedPreviewLandsInTheFileAndIsAnnounced) {
  // Start-up creates the folder that the preview is written to.
  ASSERT_TRUE(run(handler_->init(f_.app)));
  const fs::path clip = f_.xdg.root() / "clip.mp4";
  // ffmpeg's own test source draws the clip, one second at 5 frames per second and 64x48 pixels,
  // so no media file has to be supplied.
  auto made = run(service::osexec::executor_execute_command(
      "/usr/bin/ffmpeg", {"-y", "-hide_banner", "-nostdin", "-f", "lavfi", "-i",
                          "testsrc=size=64x48:rate=5", "-t", "1", clip.string()}));
  ASSERT_TRUE(made && fs::exists(clip));
  MediaFile tracked = file("file_1", clip.string());
  insert(tracked);
  // The preview is made in the background; its path appears later in the tracked record, not in
  // the local `tracked` copy.
  media_files_handler_spawn_preview(*handler_, tracked);

  ASSERT_TRUE(wait_until([&] {
    return media_files_handler_get_file(*handler_, "file_1")->thumbnail_path.has_value();
  }));
  const auto path = *media_files_handler_get_file(*handler_, "file_1")->thumbnail_path;
  EXPECT_EQ(fs::path(path), cache_dir() / "previews-media" / "file_1.jpg");
  EXPECT_TRUE(fs::exists(path));
  std::optional<engine::ExecutorEvent> notice;
  // Receiving does not block and takes the notice out of the channel, so it is kept in `notice`
  // for the comparison after the wait.
  ASSERT_TRUE(wait_until([&] {
    auto r = notices_.receiver.try_receive();
    if (r.status == ReceiveStatus::kValue) notice = r.value;
    return notice.has_value();
  }));
  EXPECT_EQ(*notice, engine::ExecutorEvent::JobsChanged);

  // A preview for a file that left the list meanwhile is not recorded.
  const auto before = media_files_handler_get_files(*handler_);
  // "file_9" was never inserted, which to the table is the same as a file already removed: the
  // call returns false and must not create a record.
  EXPECT_FALSE(handler_->thumbnail_records()->replace_thumbnail_path("file_9", "/p/file_9.jpg"));
  EXPECT_EQ(media_files_handler_get_files(*handler_), before);
}

TEST_F(HandlerTest, IsTheStartUpNodeThatPreparesThePreviewCache) {
  EXPECT_EQ(handler_->id(), bootstrap::InitFeature::feature_mf);
  EXPECT_EQ(bootstrap::init_feature_name(handler_->id()), "feature_mf");
  EXPECT_TRUE(handler_->dependencies().empty());
  ASSERT_TRUE(run(handler_->init(f_.app)));
  EXPECT_TRUE(fs::is_directory(cache_dir() / "previews-media"));
  // The stream is a temporary, closed at the end of this statement, so the file is on disk before
  // the second `init`. That run must accept the existing folder and leave its contents alone.
  std::ofstream(cache_dir() / "previews-media" / "kept.jpg") << "x";
  ASSERT_TRUE(run(handler_->init(f_.app)));
  EXPECT_TRUE(fs::exists(cache_dir() / "previews-media" / "kept.jpg"));
}

TEST_F(HandlerTest, ACacheBaseThatIsARegularFileFailsTheNode) {
  // The cache directory gives way to a regular file of the same name, so no folder can be created
  // below it. The parent is created again if needed, since the stream cannot open a file in a
  // missing one.
  fs::remove_all(cache_dir());
  fs::create_directories(cache_dir().parent_path());
  std::ofstream(cache_dir()) << "not a directory";
  auto init = run(handler_->init(f_.app));
  ASSERT_FALSE(init);
  // Checked with an assertion because the next lines index the chain. The outermost context comes
  // first, the cause after it.
  ASSERT_GE(init.error().chain().size(), 2u);
  EXPECT_EQ(init.error().chain()[0], "mf-init-thumbs");
  EXPECT_EQ(init.error().chain()[1], "fs-create-dir-error");
}

}  // namespace
}  // namespace handler_test
}  // namespace tw::features::mf
