// Adding files through the real handler and engine: what each source and mode does with the list
// and with processing, how paths are registered (once, in name order, through the mapping), how a
// tracked path handed in again is updated and restarted, what each new file carries, how a
// presets override's quality is cleaned, and the failures.
#include "features/mf/intake/intake.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "features/analytics/media_events.h"
#include "features/analytics/report.h"
#include "features/mf/analytics.h"
#include "features/mf/cancel/cancel.h"
#include "features/mf/media_files_status.h"
#include "features/mf/supported_files.h"
#include "features/mf/trigger/trigger_test_support.h"
#include "zodovud/path/fs.h"

namespace tw::features::mf::testing::intake_test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Statuses = std::map<std::string, FileAddStatus>;

// SetUp and the row test's own fixtures install this code for the extension record of the same
// name. It lists mp4 only, which is why the inputs expected to start a job end in .mp4.
const std::string kVideoA = test_extension_code("video-a", "video", {"mp4"});
// The video quality options "low" and "high".
constexpr char kQualityOptions[] =
    R"({video: {sections: [{id: "quality", options: [{id: "low"}, {id: "high"}]}]}})";

// Sets the path alone. Tests that hand in parameters or overrides set them on the returned value
// before adding it.
InputFile item(std::string path) {
  return InputFile{.absolute_path = std::move(path)};
}

// Takes the fixture as an argument because the row test builds one per row. An untracked path
// gives an empty string.
std::string id_of_path(StartFixture& f, const std::string& path) {
  auto file = media_files_handler_find_by_input_path(*f.handler_, path);
  return file ? file->id : "";
}

// Only the record of a running job: nothing executes behind it, so it stays running until a test
// overwrites it with a finished state.
engine::Job running(const std::string& id, const std::string& input) {
  return engine::JobRunning{id, input, engine::JobProgress{}, engine::JobStage{}};
}

// `f` is declared first and so destroyed last: the handler outlives the event recorder and the
// settings source during teardown.
class IntakeTest : public ::testing::Test {
 protected:
  // The settings source is installed through a free function, not through the handler, so it has
  // to be taken out again in TearDown.
  void SetUp() override {
    f.install(extension_record("video-a", MediaType::video, kVideoA));
    analytics::install_processing_settings_source(settings_);
  }
  // GoogleTest runs this after a fatal assertion in the test body too, so a failed test does not
  // leave its source installed for the next one.
  void TearDown() override { analytics::install_processing_settings_source(nullptr); }

  // Runs the hand-in to its end before returning. The default mode only registers, so tests about
  // paths and stored values start no jobs.
  Result<Statuses> add(std::vector<InputFile> files, MediaFileSource source,
                       NewFilesMode mode = NewFilesMode::just_add) {
    return f.run(handle_new_files(*f.handler_, std::move(files), std::move(source), mode));
  }
  // The empty string for an untracked path is what the failure tests compare with to show that a
  // file was not registered.
  std::string id_of(const std::string& path) {
    auto file = media_files_handler_find_by_input_path(*f.handler_, path);
    return file ? file->id : "";
  }
  // Counts from the last clear_emitted(), so a test clears first when only the events of its next
  // call matter.
  std::size_t emitted(std::string_view event) {
    std::size_t n = 0;
    for (const auto& e : f.f_.app->emitted())
      n += e.event == event ? 1 : 0;
    return n;
  }
  // Returns copies of the events of one type, in recorded order; a test can keep the count from
  // before a call and compare it with the count after.
  template <class E>
  std::vector<E> events_of() {
    std::vector<E> out;
    for (const auto& e : events_.events())
      if (const auto* x = std::get_if<E>(&e)) out.push_back(*x);
    return out;
  }
  // The job ids of every trace of `type`, in written order.
  std::vector<std::string> trace_jobs(std::string_view type) {
    // The traces are read over all jobs, which traces_of, asked for one id, cannot do. Ordering by
    // rowid gives the order of insertion, as no row is deleted here.
    auto rows = f.await_db(f.pool()->fetch_all(
        service::sql::Query("SELECT job_id, event FROM debug_traces ORDER BY rowid")));
    // EXPECT rather than ASSERT, since ASSERT returns without a value and does not compile in a
    // function that returns one. The early return below keeps a failed query from being
    // dereferenced.
    EXPECT_TRUE(rows);
    std::vector<std::string> out;
    if (!rows) return out;
    for (const auto& row : *rows) {
      const auto event = nlohmann::json::parse(std::get<std::string>(row.at(1)));
      // An event without a "type" member reads as an empty string and is passed over.
      if (event.value("type", "") == type) out.push_back(std::get<std::string>(row.at(0)));
    }
    return out;
  }
  // Whether a task can take the processing lock within a second.
  bool lock_is_free() {
    // The attempt runs on another thread so that this one can stop waiting after a second and
    // report the lock as taken.
    auto taken = std::async(std::launch::async, [&] {
      // The handler comes in as a parameter, not as a capture: a coroutine lambda's captures stay
      // in the closure object and are not copied into the coroutine's frame.
      f.run([](const Handler& h) -> asio::awaitable<void> {
        // The turn ends with the coroutine, so the check does not itself keep the lock from the
        // calls that follow.
        auto turn = co_await h.processing_lock->lock();
      }(*f.handler_));
    });
    return taken.wait_for(std::chrono::seconds(1)) == std::future_status::ready;
  }

  StartFixture f;
  analytics::ScopedRecordingEvents events_;
  // Shared with the installed source, so a test can switch failing on and off through this pointer
  // while the source is in use.
  std::shared_ptr<analytics::RecordingProcessingSettings> settings_ =
      std::make_shared<analytics::RecordingProcessingSettings>();
};

// --- sources, modes and busy states -------------------------------------------------------------

TEST(IntakeSources, EachSourceAndModeClearsStartsOrQueuesAsItsRulesSay) {
  // The members from `source` to `empty_list` set the case up; the last three are what must
  // follow. `clears` means that the idle old file leaves the list, `starts` that the new file's
  // job has run, `queues` that it waits behind the busy one. With an empty list, `starts` and
  // `queues` are not checked.
  struct Row {
    std::string name;
    MediaFileSource source;
    // Empty leaves the setting unwritten. The row without a setting but with alt clears, as "add"
    // with alt does, so "add" is the default.
    std::optional<std::string> drop_behaviour;
    NewFilesMode mode;
    bool busy;
    bool empty_list;
    bool clears;
    bool starts;
    bool queues;
  };
  const auto just_add = NewFilesMode::just_add;
  const auto trigger = NewFilesMode::trigger_if_idle;
  // Alt inverts the main window's setting: "replace" clears without alt and keeps with it, "add"
  // the other way round. The pop-over replaces the list when idle, but while a job runs it keeps
  // the list and queues. The app menu in trigger mode starts the new file and keeps the old one.
  const Row rows[] = {
      {"empty, replacing, idle",
       source::PopoverWindow{},
       {},
       trigger,
       false,
       true,
       true,
       false,
       false},
      {"empty, appending", source::AppMenu{}, {}, trigger, false, true, false, false, false},
      {"main, replace", source::MainWindow{false}, "replace", just_add, false, false, true, false,
       false},
      {"main, replace, alt", source::MainWindow{true}, "replace", just_add, false, false, false,
       false, false},
      {"main, add", source::MainWindow{false}, "add", just_add, false, false, false, false, false},
      {"main, add, alt", source::MainWindow{true}, "add", just_add, false, false, true, false,
       false},
      {"main, no setting, alt",
       source::MainWindow{true},
       {},
       just_add,
       false,
       false,
       true,
       false,
       false},
      {"pop-over, idle", source::PopoverWindow{}, {}, trigger, false, false, true, true, false},
      {"pop-over, busy", source::PopoverWindow{}, {}, trigger, true, false, false, false, true},
      {"app menu, trigger mode", source::AppMenu{}, {}, trigger, false, false, false, true, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The recorder and the fixture are new for each row, so no event, trace or tracked file
    // carries over to the next.
    analytics::ScopedRecordingEvents events;
    StartFixture f;
    f.install(extension_record("video-a", MediaType::video, kVideoA));
    // Room for the new file beside a restarted old one.
    f.concurrency(MediaType::video, 2);
    // Settings are stored as JSON text, so the word needs quotes of its own: replace is written as
    // "replace".
    if (row.drop_behaviour)
      f.setting(std::string(usersettings::kMainWindowFileDropBehaviourKey),
                "\"" + *row.drop_behaviour + "\"");
    // An idle file whose earlier run placed an output.
    const std::string old_input = f.input("old.mp4");
    // A real file on disk, because clearing the list must drop the record and leave the finished
    // output where it is. Its text is four bytes long, the size given in the job's values below.
    const fs::path old_output = f.f_.xdg.data() / "old-small.mp4";
    std::ofstream(old_output) << "done";
    f.track("file_old", old_input);
    (void)engine::engine_jobs_insert(
        f.handler_->engine_state, "file_old",
        engine::JobCompleted{
            "file_old", old_input, engine::JobStage{},
            engine::JobSharedValues{old_input,
                                    std::vector<engine::OutputFileInfo>{{old_output.string(), 4}}},
            4});
    // Inserted before the hand-in, which is what makes the handler count as busy when the new file
    // arrives.
    if (row.busy) {
      f.track("file_busy", f.input("busy.mp4"));
      (void)engine::engine_jobs_insert(f.handler_->engine_state, "file_busy",
                                       running("file_busy", f.input("busy.mp4")));
    }
    // What the front end was last sent.
    media_files_handler_emit_state(*f.handler_, false);
    const std::string input = f.input("new.mp4");
    std::vector<InputFile> files;
    if (!row.empty_list) files.push_back(item(input));
    // Emptied after the baseline state was sent, so the events counted later come from the hand-in
    // alone.
    f.f_.app->clear_emitted();

    auto r = f.run(handle_new_files(*f.handler_, files, row.source, row.mode));
    const bool queued_behind_busy =
        !row.empty_list && f.job_is<engine::JobQueued>(id_of_path(f, input));
    if (row.busy) {
      // The stand-in for the running job ends, so that nothing waits for it.
      (void)engine::engine_jobs_insert(
          f.handler_->engine_state, "file_busy",
          engine::JobError{
              "file_busy", "/in", "e", std::nullopt, engine::JobStage{}, {}, {}, std::nullopt});
    }
    ASSERT_TRUE(r) << r.error().debug_text();
    // Started jobs run in the background; the traces and the file list are compared only once they
    // have come to rest.
    f.wait_jobs_settled();

    const auto tracked = media_files_handler_get_files(*f.handler_);
    EXPECT_EQ(!tracked.contains("file_old"), row.clears);
    EXPECT_TRUE(fs::exists(old_output));
    std::size_t adds = 0;
    for (const auto& e : events.events())
      adds += std::holds_alternative<analytics::MediaFilesAdd>(e) ? 1 : 0;
    EXPECT_EQ(adds, row.empty_list ? 0u : 1u);
    std::size_t files_events = 0;
    for (const auto& e : f.f_.app->emitted())
      files_events += e.event == "media-handler-files" ? 1 : 0;
    // Handing in nothing tells the front end something only if it cleared the list; appending
    // nothing sends no files event.
    if (row.empty_list) {
      EXPECT_THAT(*r, IsEmpty());
      EXPECT_EQ(files_events > 0, row.clears);
      // The old file's job may be gone with its file or still be completed. Another state would
      // mean that the empty hand-in had restarted it.
      EXPECT_FALSE(f.job("file_old") && !f.job_is<engine::JobCompleted>("file_old"));
      continue;
    }
    EXPECT_GT(files_events, 0u);
    auto found = media_files_handler_find_by_input_path(*f.handler_, input);
    ASSERT_TRUE(found);
    EXPECT_EQ(*r, (Statuses{{input, add_status::Added{found->id}}}));
    EXPECT_EQ(found->source, row.source);
    // Judged by the trace and not by the job's state, because a started job has already settled
    // here.
    EXPECT_EQ(!f.traces_of(found->id, "JobStarted").empty(), row.starts);
    EXPECT_EQ(queued_behind_busy, row.queues);
    // A job that starts at once is enqueued first, so this trace appears for started files as well
    // as for waiting ones.
    EXPECT_EQ(!f.traces_of(found->id, "JobEnqueued").empty(), row.queues || row.starts);
    // The lambda returns a copy of the map, so the expectations read it outside `with`.
    const auto sources = f.handler_->execution_sources->with([](auto& s) { return s; });
    if (row.queues) {
      // The stored source wraps the one the file came from, so the wait behind another job and the
      // origin are both kept.
      EXPECT_EQ(sources.at(found->id),
                MediaFileExecutionSource(execution_source::QueuedWhileProcessing{row.source}));
    }
    // A file that was merely added has no job record at all, not an idle or pending one.
    if (!row.starts && !row.queues) {
      EXPECT_FALSE(f.job(found->id).has_value());
    }
  }
}

// --- the pop-over ------------------------------------------------------------------------------

TEST_F(IntakeTest, PopoverFilesAddedAndRemovedReachThePopoverByItsState) {
  using namespace std::chrono_literals;
  using engine::cancel_job_reason_new;
  using popover::PopoverShowReason;
  using popover::PopoverVisibilityAction;
  using popover::PopoverVisibilityState;
  using popover::testing::ManagerCall;
  using popover::testing::ResizeForContent;
  using popover::testing::UpdateAtCursor;
  auto& manager = *f.manager_;
  // Polls because the calls reach the manager after the hand-in has returned. The count must match
  // exactly, so one call too many fails just as a missing one does.
  const auto calls_reach = [&](std::size_t n, std::chrono::milliseconds within = 20s) {
    return wait_until([&] { return manager.calls().size() == n; }, within);
  };
  // This file from the main window makes no call: the list compared at the end begins with the
  // call for a and b.
  ASSERT_TRUE(add({item(f.input("main.mp4"))}, source::MainWindow{false}));

  manager.set_visibility(PopoverVisibilityState::ShownForDrag);
  // Two files in one hand-in bring a single call, so the count goes from 0 to 1 and not to 2.
  ASSERT_TRUE(add({item(f.input("a.mp4")), item(f.input("b.mp4"))}, source::PopoverWindow{}));
  ASSERT_TRUE(calls_reach(1));
  const auto a = id_of(f.input("a.mp4"));
  const auto b = id_of(f.input("b.mp4"));
  // With b still there the manager is asked to show again; only the removal of b, the last
  // pop-over file, asks it to hide.
  ASSERT_TRUE(f.run(remove_idle_job(*f.handler_, a, cancel_job_reason_new("x"), true)));
  ASSERT_TRUE(calls_reach(2));
  ASSERT_TRUE(f.run(remove_idle_job(*f.handler_, b, cancel_job_reason_new("x"), true)));
  ASSERT_TRUE(calls_reach(3));

  // In this state new content asks for a resize, where the drag state above asked for another show
  // at the cursor.
  manager.set_visibility(PopoverVisibilityState::ShownForProcessing);
  ASSERT_TRUE(add({item(f.input("c.mp4"))}, source::PopoverWindow{}));
  ASSERT_TRUE(calls_reach(4));
  ASSERT_TRUE(add({item(f.input("other.mp4"))}, source::MainWindow{false}));
  // The absence of a call can only be shown by waiting for it, and the whole time is spent when
  // the test passes; hence 300 ms instead of the default 20 s.
  EXPECT_FALSE(calls_reach(5, 300ms));
  EXPECT_EQ(manager.calls(),
            (std::vector<ManagerCall>{
                UpdateAtCursor{PopoverVisibilityAction::Show, PopoverShowReason::Drag},
                UpdateAtCursor{PopoverVisibilityAction::Show, PopoverShowReason::Drag},
                UpdateAtCursor{PopoverVisibilityAction::Hide, PopoverShowReason::Drag},
                ResizeForContent{}}));
}

// --- paths --------------------------------------------------------------------------------------

TEST_F(IntakeTest, APathTwiceAndAFileFoundTwiceThroughFoldersAreRegisteredOnce) {
  // Both settings are needed by this test: the first lets folders in, the second lets the search
  // go down to drop/sub/nested.mp4.
  f.setting(std::string(usersettings::kEnableDropDirectoriesKey), "true");
  f.setting(std::string(usersettings::kDropDirectoriesDepthKey), R"({"type":"unlimited"})");
  const std::string single = f.input("single.mp4");
  const fs::path folder = f.f_.xdg.data() / "drop";
  fs::create_directories(folder / "sub");
  const std::string nested = (folder / "sub" / "nested.mp4").string();
  std::ofstream(nested) << "xxxx";

  // Four items name two files. The path listed twice counts once and stays Added. The nested file
  // is found through drop and again through drop/sub, and since there is one status per path, the
  // second finding leaves AlreadyExists.
  auto r = add({item(single), item(single), item(folder.string()), item((folder / "sub").string())},
               source::AppMenu{});
  ASSERT_TRUE(r) << r.error().debug_text();
  EXPECT_EQ(media_files_handler_get_files(*f.handler_).size(), 2u);
  EXPECT_EQ(*r, (Statuses{{single, add_status::Added{id_of(single)}},
                          {nested, add_status::AlreadyExists{id_of(nested)}}}));
  // Two traces for four items show that the repeats were not registered and then merged.
  EXPECT_EQ(trace_jobs("FileAdded").size(), 2u);
}

TEST_F(IntakeTest, NewFilesAreRegisteredInByteOrderOfTheirNamesThroughTheLowerCasedMapping) {
  // The mapping knows jpg only in lower case, so photo.JPG becomes an image only if its extension
  // is lowered before the lookup.
  f.store_manifest({{"media_types_mapping", R"({mp4: "video", jpg: "image"})"}});
  const std::string lower = f.input("a.mp4");
  // The folder z tells the possible orders apart. By whole path a.mp4 would come before z/B.mp4,
  // and so it would by name without regard to case; by the bytes of the name, B (0x42) comes
  // before a (0x61).
  const std::string upper = (f.f_.xdg.data() / "z" / "B.mp4").string();
  fs::create_directories(fs::path(upper).parent_path());
  std::ofstream(upper) << "xxxx";
  const std::string photo = f.input("photo.JPG");

  // Handed in in the reverse of the expected order, so keeping the caller's order would fail.
  auto r = add({item(photo), item(lower), item(upper)}, source::AppMenu{});
  ASSERT_TRUE(r) << r.error().debug_text();
  EXPECT_THAT(trace_jobs("FileAdded"), ElementsAre(id_of(upper), id_of(lower), id_of(photo)));
  const auto file = media_files_handler_find_by_input_path(*f.handler_, photo);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->media_type, MediaType::image);
  EXPECT_EQ(file->input_file_size, 4u);
  EXPECT_THAT(file->id, ::testing::MatchesRegex("file_[A-Za-z0-9]{10}"));
}

// --- a tracked path handed in again -------------------------------------------------------------

TEST_F(IntakeTest, ATrackedCompletedPathTakesTheNewParametersAndOnlyTheTriggerModeRestartsIt) {
  struct Row {
    NewFilesMode mode;
    bool restarts;
  };
  // Both rounds use one fixture and one path, so the second runs on what the first left behind.
  for (const Row row :
       {Row{NewFilesMode::trigger_if_idle, true}, Row{NewFilesMode::just_add, false}}) {
    SCOPED_TRACE(static_cast<int>(row.mode));
    const std::string input = f.input("done.mp4");
    ASSERT_TRUE(add({item(input)}, source::PopoverWindow{}));
    // Looked up in each round and not carried over, so the checks do not depend on the record
    // surviving the next hand-in.
    const std::string id = id_of(input);
    // Lets any job from the round before finish, so that it cannot overwrite the completed job put
    // in by hand next.
    f.wait_jobs_settled();
    (void)engine::engine_jobs_insert(
        f.handler_->engine_state, id,
        engine::JobCompleted{id, input, engine::JobStage{}, std::nullopt, 4});
    // Traces and events add up over the rounds, so the checks compare differences with these
    // counts and not totals.
    const std::size_t starts = f.traces_of(id, "JobStarted").size();
    const std::size_t triggers = events_of<analytics::MediaFilesExecutionTrigger>().size();
    f.f_.app->clear_emitted();

    InputFile again = item(input);
    again.has_source_settings_override.value = true;
    again.params = CurrentFileParams{.enable_copy_fs_metadata = true};
    again.presets_override = nlohmann::json{{"trim", nullptr}};
    // Comes from another source than the first hand-in, so the checks below can tell which of the
    // two is kept where.
    auto r = add({again}, source::AppMenu{}, row.mode);
    ASSERT_TRUE(r) << r.error().debug_text();
    f.wait_jobs_settled();

    EXPECT_EQ(*r, (Statuses{{input, add_status::AlreadyExists{id}}}));
    const auto file = media_files_handler_get_file(*f.handler_, id);
    ASSERT_TRUE(file);
    // The record keeps the source that first added the file, although the override flag, the
    // parameters and the presets are replaced.
    EXPECT_EQ(file->source, MediaFileSource(source::PopoverWindow{}));
    EXPECT_TRUE(file->has_source_settings_override);
    EXPECT_EQ(media_files_settings_params_get(*f.handler_->per_file_params, id), again.params);
    EXPECT_EQ(media_presets_override_get(*f.handler_->presets_override, id),
              again.presets_override);
    EXPECT_EQ(f.traces_of(id, "JobStarted").size(), starts + (row.restarts ? 1 : 0));
    const auto trigger_events = events_of<analytics::MediaFilesExecutionTrigger>();
    ASSERT_EQ(trigger_events.size(), triggers + (row.restarts ? 1 : 0));
    // The trigger event, unlike the record, names the source of this hand-in. `no_new_files` is
    // true because its only path was already tracked.
    if (row.restarts) {
      EXPECT_EQ(trigger_events.back().source,
                MediaFilesTriggerSource(trigger_source::HandleNewFilesTriggerIfIdle{
                    .no_new_files = true, .files_source = source::AppMenu{}}));
    } else {
      // Taking over new parameters without a restart sends the front end no files event and leaves
      // the completed job as it was.
      EXPECT_EQ(emitted("media-handler-files"), 0u);
      EXPECT_TRUE(f.job_is<engine::JobCompleted>(id));
    }
  }
}

// --- what a new file carries --------------------------------------------------------------------

TEST_F(IntakeTest, ANewFileGetsItsTraceItsPerFileStoresAndAPreview) {
  const std::string input = f.input("paper.pdf");
  InputFile in = item(input);
  in.has_source_settings_override.value = true;
  // The two sets of parameters differ in content, so storing one in the place of the other would
  // fail the checks.
  in.source_params =
      CurrentFileParams{.output_directory = OutputFileDirectoryParams::SameAsInput{}};
  in.params = CurrentFileParams{.enable_copy_fs_metadata = true};
  in.presets_global = nlohmann::json{{"quality", {{"type", "low"}}}};
  // Has no quality member, so the cleaning leaves it alone and it can be compared unchanged in
  // both the trace and the store.
  in.presets_override = nlohmann::json{{"trim", {{"start", 1}}}};
  auto r = add({in}, source::DeeplinkAddFiles{});
  ASSERT_TRUE(r) << r.error().debug_text();
  const std::string id = id_of(input);

  const auto added = f.traces_of(id, "FileAdded");
  ASSERT_EQ(added.size(), 1u);
  EXPECT_EQ(added[0].event.at("source"), (nlohmann::json{{"type", "DEEPLINK_ADD_FILES"}}));
  // Compared as parsed JSON, so the order of the members in the text does not matter.
  EXPECT_EQ(added[0].event.at("file_params_override"),
            nlohmann::json::parse(wire::write_json(*in.params)));
  EXPECT_EQ(added[0].event.at("presets_override"), *in.presets_override);
  EXPECT_FALSE(added[0].extension_name.has_value());

  const auto file = media_files_handler_get_file(*f.handler_, id);
  ASSERT_TRUE(file);
  // The global presets are kept on the file's record, while the override is read from a store of
  // its own, by id.
  EXPECT_EQ(file->presets_global, in.presets_global);
  EXPECT_TRUE(file->has_source_settings_override);
  EXPECT_EQ(file->media_type, MediaType::pdf);
  EXPECT_EQ(media_files_source_params_get(*f.handler_->per_file_params, id), in.source_params);
  EXPECT_EQ(media_files_settings_params_get(*f.handler_->per_file_params, id), in.params);
  EXPECT_EQ(media_presets_override_get(*f.handler_->presets_override, id), in.presets_override);
  // A document's preview is the marker that lets the front end draw the file itself.
  EXPECT_TRUE(wait_until([&] {
    // The preview is made in the background after the hand-in has returned, so the record is read
    // anew on each try.
    auto now = media_files_handler_get_file(*f.handler_, id);
    return now && now->thumbnail_path.has_value();
  }));
}

// --- the quality of a presets override ----------------------------------------------------------

TEST_F(IntakeTest, AnOverridesQualityStaysOnlyWhenItNamesAnOptionAndIsReportedOtherwise) {
  f.store_manifest({{"presets_options", kQualityOptions}});
  // `rejected` is the quality that the report must name; empty means that nothing is reported.
  struct Row {
    nlohmann::json override_value;
    nlohmann::json stored;
    std::optional<std::string> rejected;
  };
  using J = nlohmann::json;
  // A bare "high" is stored as {"type": "high"}. The number 5 is dropped while trim beside it
  // stays; where quality was the only member, an empty object is stored. An unknown name is
  // reported as given, even a single space, and a wrong shape under one fixed word. An array has
  // no members to clean and passes unchanged.
  const Row rows[] = {
      {{{"quality", "high"}}, {{"quality", {{"type", "high"}}}}, {}},
      {{{"quality", {{"type", "low"}}}}, {{"quality", {{"type", "low"}}}}, {}},
      {{{"quality", 5}, {"trim", nullptr}}, {{"trim", nullptr}}, "invalid-quality-shape"},
      {{{"quality", {{"type", 1}}}}, J::object(), "invalid-quality-shape"},
      {{{"quality", "ultra"}}, J::object(), "ultra"},
      {{{"quality", " "}}, J::object(), " "},
      {{{"trim", nullptr}}, {{"trim", nullptr}}, {}},
      {J::array({1}), J::array({1}), {}},
  };
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.override_value.dump());
    // Emptied for each row, so the single report expected below is this row's own.
    f.f_.reports.sink().clear();
    // A new name per row (q1.mp4, q2.mp4 and so on) makes each one a newly added file, not an
    // update of the last.
    const std::string input = f.input("q" + std::to_string(++n) + ".mp4");
    InputFile in = item(input);
    in.presets_override = row.override_value;
    ASSERT_TRUE(add({in}, source::McpServer{}));
    EXPECT_EQ(media_presets_override_get(*f.handler_->presets_override, id_of(input)), row.stored);
    const auto reports = f.f_.reports.sink().reports();
    if (!row.rejected) {
      EXPECT_THAT(f.f_.reports.sink().keys(), IsEmpty());
      continue;
    }
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].key, kQualityOverrideSanitizedKey);
    // The same three values stand in the cause's text and in the payload, and both are checked.
    EXPECT_THAT(reports[0].causes,
                ElementsAre("media-files-quality-override-sanitized source=McpServer "
                            "media_type=video quality=" +
                            *row.rejected));
    EXPECT_EQ(reports[0].payload,
              (nlohmann::json{
                  {"source", "McpServer"}, {"media_type", "video"}, {"quality", *row.rejected}}));
  }
}

// --- failures -----------------------------------------------------------------------------------

TEST_F(IntakeTest, FailuresEndTheCallKeepWhatWasRegisteredAndFreeTheLock) {
  f.setting(std::string(usersettings::kEnableDropDirectoriesKey), "true");
  const fs::path folder = f.f_.xdg.data() / "locked";
  fs::create_directories(folder);
  std::ofstream(folder / "inside.mp4") << "xxxx";
  const std::string first = f.input("a-first.mp4");
  const std::string gone = f.input("b-gone.mp4");

  {
    // The hook returns the errno to fail with, or 0 to let the step through. It is scoped to this
    // block, so the next case reads the disk normally.
    zodovud::path::ScopedFsFault fault([&](std::string_view step, std::string_view path) {
      return step == "opendir" && path == folder.string() ? EACCES : 0;
    });
    auto r = add({item(first), item(folder.string())}, source::AppMenu{});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), kSupportedFilesFilterKey);
    // The list is filtered as a whole before anything is registered, so the readable file listed
    // ahead of the folder is not kept either.
    EXPECT_TRUE(media_files_handler_get_files(*f.handler_).empty());
    EXPECT_TRUE(lock_is_free());
  }
  {
    // The filter reads the link metadata, the size read the file's own.
    zodovud::path::ScopedFsFault fault([&](std::string_view step, std::string_view path) {
      return step == "stat" && path == gone ? ENOENT : 0;
    });
    // Although b-gone is listed first, registration goes by name: a-first.mp4 is tracked before
    // the size of b-gone.mp4 fails, and it stays tracked after the error.
    auto r = add({item(gone), item(first)}, source::AppMenu{});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), kCalculateInputSizeKey);
    EXPECT_THAT(media_files_handler_get_files(*f.handler_), ::testing::SizeIs(1));
    EXPECT_NE(id_of(first), "");
    EXPECT_TRUE(lock_is_free());
  }
  {
    f.f_.reports.sink().clear();
    // A failure in the analytics settings must not fail the hand-in: the file is added, and the
    // error shows only as a report.
    settings_->set_failing(true);
    const std::string third = f.input("c-third.mp4");
    auto r = add({item(third)}, source::AppMenu{});
    // Switched back before the assertions, as a failed ASSERT would leave the test at once.
    settings_->set_failing(false);
    ASSERT_TRUE(r) << r.error().debug_text();
    EXPECT_NE(id_of(third), "");
    EXPECT_THAT(f.f_.reports.sink().keys(), ElementsAre(kTrackFilesAddedKey));
  }
  {
    // Comes last because the manifest is not put back, and a hand-in without it fails.
    StoreFixture::check(f.run(service::kv_store::kv_store_delete(
        f.f_.manifest.table(), remote_config_manifest::kManifestKey)));
    const std::string fourth = f.input("d-fourth.mp4");
    auto r = add({item(fourth)}, source::AppMenu{});
    ASSERT_FALSE(r);
    // Searched in the full text, where the underlying cause can be found whatever message the
    // outer error carries.
    EXPECT_THAT(r.error().full_text(), ::testing::HasSubstr("remote-config-manifest-not-found"));
    EXPECT_EQ(id_of(fourth), "");
    EXPECT_TRUE(lock_is_free());
  }
}

}  // namespace
}  // namespace tw::features::mf::testing::intake_test
