// The pop-over showing and hiding by itself: the real manager on the headless shell, the real
// media-file handler and settings store, a scripted drag detection whose drag events the test
// sends, and a sleeper the test drives.
#include "features/popover/windows/activation.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "features/mf/handler_test_support.h"
#include "features/mf/media_files_status.h"
#include "platform/shell/shell_testing.h"
#include "utils/manual_sleeper.h"
#include "zodovud/config/config.h"
#include "zodovud/path/fs.h"

namespace tw::features::popover::windows::manager {
namespace activation_test {
namespace {

namespace fs = std::filesystem;
namespace shell = platform::shell;
namespace engine = ext::engine;
using namespace std::chrono_literals;
using dragndrop::ProbeReport;
using mf::testing::file;
using tw::testing::wait_until;
using State = PopoverVisibilityState;
using ::testing::StartsWith;

// Compared as text with the dumped payloads in `drag_states`, so key order and spacing matter.
constexpr char kActive[] = R"({"type":"ACTIVE"})";
constexpr char kInactive[] = R"({"type":"INACTIVE"})";

// Records its calls; holds the drag events' sending end from a successful activation until a
// successful deactivation, as the drag manager's threads do.
class ScriptedDetection final : public DragDetection {
 public:
  // Runs the one-shot hook before it decides on failure, which puts the hook between the manager's
  // check of its slot and its attempt to store the new handle.
  Result<void> activate(Sender<ProbeReport> drag_events) override {
    std::function<void()> during;
    {
      std::lock_guard lock(mutex_);
      ++activations_;
      during = std::exchange(during_activation, nullptr);
    }
    // Called with the mutex released: it is not recursive, so a hook that came back to this object
    // would otherwise deadlock.
    if (during) during();
    std::lock_guard lock(mutex_);
    if (activation_failure) return fail(*activation_failure);
    events_ = std::move(drag_events);
    return {};
  }
  Result<void> deactivate() override {
    std::lock_guard lock(mutex_);
    ++deactivations_;
    // A refused stop is counted but keeps the sending end, so the channel stays open and the
    // observer keeps running, as with a detection that did not stop.
    if (deactivation_failure) return fail(*deactivation_failure);
    events_ = {};
    return {};
  }
  void send(ProbeReport report) {
    Sender<ProbeReport> events;
    {
      std::lock_guard lock(mutex_);
      // Copies the sending end under the lock and sends after releasing it, so a send does not
      // hold up the other methods.
      events = events_;
    }
    EXPECT_TRUE(events.send(std::move(report)));
  }
  int activations() const {
    std::lock_guard lock(mutex_);
    return activations_;
  }
  int deactivations() const {
    std::lock_guard lock(mutex_);
    return deactivations_;
  }
  // For a detection already in the manager's hands, where another thread may be reading the field.
  void fail_deactivation(std::optional<std::string> text) {
    std::lock_guard lock(mutex_);
    deactivation_failure = std::move(text);
  }

  // Written without the lock, and therefore only from `prepare_`, before the manager gets the
  // detection.
  std::optional<std::string> activation_failure;
  std::optional<std::string> deactivation_failure;
  std::function<void()> during_activation;

 private:
  mutable std::mutex mutex_;
  int activations_ = 0;
  int deactivations_ = 0;
  Sender<ProbeReport> events_;
};

zodovud::config::AppWindowsConfig built_in_windows() {
  auto config = zodovud::config::read_app_config();
  // Throws because gtest's fatal assertions work only in functions that return void, and the
  // fixture's constructor cannot use them either.
  if (!config) throw std::runtime_error(config.error().full_text());
  return config->app_windows;
}

// Each test works on one manager whose time stands still until `clock_` is advanced. Absence is
// proved by counting the holders of the manager's cells rather than by sleeping: when the count is
// back to its idle value, no task or update is left that could still change something.
class PopoverActivationTest : public ::testing::Test {
 protected:
  PopoverActivationTest() {
    app_->manage(handler_.handler_);
    // Starts hidden, so a visible window later proves that the manager showed it.
    popover_ = *app_->create_window({.label = "popover", .visible = false, .focused = false});
    auto settings = usersettings::storage::user_settings_store_new(handler_.f_.db, "user_settings",
                                                                   handler_.f_.manifest);
    if (!settings) throw std::runtime_error(settings.error().full_text());
    check(run(usersettings::storage::user_settings_store_init_table(*settings)));
    // A direct handle on the settings table, through which `setting` writes what the manager reads
    // at its next event.
    settings_ = std::make_unique<service::kv_store::KvTable>(settings->rows().table());
    manager_ = std::make_shared<Manager>(app_, *settings, built_in_windows());
    // The sleeper and the detection factory are replaced before any activation, so no real wait or
    // system drag hook is involved.
    manager_->sleep = clock_->sleeper();
    // Runs inside the activation, possibly on another thread than the test's, hence the lock
    // around the list. `prepare_` comes first, so the script is complete before the manager sees
    // the detection.
    manager_->new_drag_detection = [this] {
      auto made = std::make_shared<ScriptedDetection>();
      if (prepare_) prepare_(*made);
      std::lock_guard lock(made_mutex_);
      made_.push_back(made);
      return made;
    };
    app_->manage(manager_);
    // The files hold a single byte, so the tests rely on the names alone to tell media files from
    // others.
    fs::create_directories(media_ / "folder");
    for (const char* name : {"a.mp4", "folder/a.mp4", "notes.txt", "b.mp4"})
      std::ofstream(media_ / name) << "x";
  }
  // Stops the manager and waits until only its own hold on the cells is left, so no task uses the
  // fixture's members while they are destroyed.
  ~PopoverActivationTest() override {
    (void)run(manager_->windows_popover_manager_deactivate());
    wait_until([&] { return cells_held() == 1; });
  }

  template <class T>
  T run(boost::asio::awaitable<T> task) {
    return handler_.run(std::move(task));
  }
  static void check(const Result<void>& r) {
    if (!r) throw std::runtime_error(r.error().full_text());
  }
  // Takes the value as JSON text, such as `true` or `2000`. It has to be set before the event that
  // should see it.
  void setting(std::string_view key, const std::string& json) {
    check(run(service::kv_store::kv_store_set_text(*settings_, std::string(key), json)));
  }
  Result<void> activate() { return run(manager_->windows_popover_manager_activate()); }
  Result<void> deactivate() { return run(manager_->windows_popover_manager_deactivate()); }
  // Detections are numbered in the order they were made, failed activations included; null when
  // there is none at that place.
  std::shared_ptr<ScriptedDetection> detection(std::size_t i = 0) {
    std::lock_guard lock(made_mutex_);
    return i < made_.size() ? made_[i] : nullptr;
  }
  std::size_t detections_made() {
    std::lock_guard lock(made_mutex_);
    return made_.size();
  }
  std::string path(const char* name) const { return (media_ / name).string(); }
  // Sends through the first detection made. After a second activation that one is no longer
  // connected, and a test has to send through `detection(1)` itself.
  void drag(std::vector<std::string> paths, bool alt = false) {
    detection()->send(ProbeReport::files(std::move(paths), alt));
  }
  void drag_end() { detection()->send(ProbeReport::empty()); }

  // How many holders the manager's cells have: the manager, and each listener, task and posted
  // update that works on a copy of it.
  long cells_held() const { return manager_->visibility_state.use_count(); }
  // Every task and update the last events started has ended, and `extra` tasks wait.
  void settle(long extra = 0) {
    // Waits for an exact count: with one hide task asleep the count is the idle one plus 1. A
    // failed assertion leaves only this helper, and the calling test goes on.
    ASSERT_TRUE(wait_until([&] { return cells_held() == idle_holders_ + extra; }))
        << cells_held() << " holders";
    handler_.f_.running->drain();
  }
  State state() { return *manager_->popover_state_get_visibility_state(); }
  bool visible() { return popover_.snapshot().visible; }
  // The payloads of the global drag state emitted so far.
  std::vector<std::string> drag_states() {
    // Holds what was emitted since the last `clear_emitted`, in order.
    std::vector<std::string> out;
    for (const auto& e : app_->emitted())
      if (e.event == dragndrop::kGlobalDragndropStateEvent) out.push_back(e.payload.dump());
    return out;
  }
  std::size_t reported(std::string_view key) {
    // Reports pile up over a whole test, so the callers compare with a count taken earlier.
    return std::ranges::count(reports_.keys(), std::string(key));
  }
  // Activates and records what the active manager's own holders are.
  void start() {
    ASSERT_TRUE(activate());
    // Measured instead of written down, so it covers the listener and the observer however many
    // copies they hold. It has to be taken while no other task is running.
    idle_holders_ = cells_held();
  }
  // A drag whose walk fails: reported, ignored, and a mark that every item sent before it was
  // handled.
  void fence(long waiting_tasks = 0) {
    // Works because the observer takes reports one by one. It needs a moment without an active
    // drag, since a files report is skipped during one and no walk would fail. Alt is passed as
    // held so that the Alt setting cannot drop the report before the walk.
    const auto before = reported(kDragFilterErrorKey);
    drag({path("fenced")}, true);
    ASSERT_TRUE(wait_until([&] { return reported(kDragFilterErrorKey) == before + 1; }));
    settle(waiting_tasks);
  }
  // Shows the pop-over for a drag of a.mp4 and ends the drag, leaving the hide task waiting.
  void drag_shown_then_ended() {
    drag({path("a.mp4")});
    // The end must not be sent earlier: a hide is scheduled only when the state already says the
    // pop-over is shown for a drag.
    ASSERT_TRUE(wait_until([&] { return visible() && state() == State::ShownForDrag; }));
    drag_end();
    ASSERT_TRUE(wait_until([&] { return clock_->waiting() == 1; }));
    settle(1);
  }
  // Hides through the user and forgets every pop-over file and job.
  void reset() {
    // Leaves the observer's own mark of an active drag alone, so a drag has to be ended before
    // this is called.
    manager_->windows_popover_update_visibility_at_cursor(PopoverVisibilityAction::Hide,
                                                          PopoverShowReason::User);
    handler_.handler_->state->with([](mf::MediaFilesState& s) { s = {}; });
    handler_.handler_->engine_state.jobs->with([](auto& jobs) { jobs.clear(); });
    settle();
    // Cleared after settling, so an emit by a task that was still running does not show up in the
    // next case.
    app_->clear_emitted();
  }
  void emit_status(const mf::MediaFilesProcessingStatus& status) {
    // Goes through the application's event, so the listener's registration and its reading of the
    // payload are tested along with the reaction.
    ASSERT_TRUE(app_->emit(mf::kCombinedPopoverEvent, mf::media_files_sorted_text(status)));
  }

  mf::testing::HandlerFixture handler_;
  // Taken from `handler_`, as are the reports and the media path, so `handler_` has to stay
  // declared before them.
  std::shared_ptr<shell::App> app_ = handler_.f_.app;
  analytics::ScopedRecordingReports& reports_ = handler_.f_.reports;
  std::shared_ptr<ManualSleeper> clock_ = std::make_shared<ManualSleeper>();
  std::unique_ptr<service::kv_store::KvTable> settings_;
  std::shared_ptr<Manager> manager_;
  shell::Window popover_;
  fs::path media_ = handler_.f_.xdg.data() / "media";
  // Every walk of the path "fenced" fails.
  zodovud::path::ScopedFsFault fenced_{
      [this](std::string_view, std::string_view p) { return p == path("fenced") ? EACCES : 0; }};
  // Called for each new detection while it is set; a test that needs an ordinary detection again
  // sets it to null.
  std::function<void(ScriptedDetection&)> prepare_;
  std::mutex made_mutex_;
  std::vector<std::shared_ptr<ScriptedDetection>> made_;
  // Before any activation the manager is the only holder.
  long idle_holders_ = 1;
};

// The listener looks only at which kind of status this is; the numbers do not influence the hide.
const mf::MediaFilesProcessingStatus kCompleted{
    mf::processing_status::Completed{true, 1, 0, 1, 10, 10, 0, 0, 10}};

// Every row has to leave the pop-over hidden and no drag active, because all rows share one
// activation. The failing walk shows that a single unreadable path discards the whole drag, even
// with a media file beside it.
TEST_F(PopoverActivationTest, ADragOfSupportedFilesShowsThePopoverAndMarksTheDragActive) {
  start();
  struct Row {
    const char* name;
    bool require_alt;
    bool alt;
    std::vector<std::string> paths;
    bool shown;
    bool walk_fails = false;
  };
  const Row rows[] = {
      {"a media file", false, false, {path("a.mp4")}, true},
      {"no media file", false, false, {path("notes.txt")}, false},
      {"Alt required, not held", true, false, {path("a.mp4")}, false},
      {"Alt required and held", true, true, {path("a.mp4")}, true},
      {"a folder holding one", false, false, {path("folder")}, true},
      {"a walk that fails", false, false, {path("a.mp4"), path("fenced")}, false, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    setting(usersettings::kRequireOptionToShowDropzoneKey, row.require_alt ? "true" : "false");
    // Each fence adds one error of the same key, so the expected number is counted from here.
    const auto filter_errors = reported(kDragFilterErrorKey);
    drag(row.paths, row.alt);
    if (!row.shown) {
      // Waits for the row's own error first. The fence waits for one more error than it finds on
      // entry, so an error still on its way would let it through too early.
      if (row.walk_fails)
        ASSERT_TRUE(wait_until([&] { return reported(kDragFilterErrorKey) == filter_errors + 1; }));
      // A show that does not happen cannot be waited for; once the fence's error is in, the drag
      // has been handled. The second fence does the same for the end, which has nothing to end
      // here.
      fence();
      drag_end();
      fence();
      EXPECT_FALSE(visible());
      EXPECT_EQ(state(), State::Hidden);
      EXPECT_TRUE(drag_states().empty());
      EXPECT_EQ(clock_->waiting(), 0u);
      // Two fences and, for the failing walk, one error more: that last row starts at 7 and ends
      // at 10.
      EXPECT_EQ(reported(kDragFilterErrorKey), filter_errors + 2 + (row.walk_fails ? 1 : 0));
      continue;
    }
    ASSERT_TRUE(wait_until([&] { return visible() && state() == State::ShownForDrag; }));
    // A second drag while this one lasts changes nothing; only its first end counts.
    drag({path("b.mp4")});
    drag_end();
    drag_end();
    // Comes after the ends, since an active drag would swallow the fence's report. One task is
    // expected to remain: the hide.
    fence(1);
    EXPECT_EQ(drag_states(), (std::vector<std::string>{kActive, kInactive}));
    ASSERT_EQ(clock_->waiting(), 1u);
    // No pop-over file is tracked, so the quick delay applies and not the user's time-out.
    clock_->advance(300ms);
    ASSERT_TRUE(wait_until([&] { return state() == State::Hidden; }));
    EXPECT_FALSE(visible());
    settle();
    app_->clear_emitted();
  }
  // Nothing but the filter errors of the fences and of the failing walk may have been reported.
  EXPECT_EQ(reports_.keys(), std::vector<std::string>(reports_.keys().size(), kDragFilterErrorKey));
}

TEST_F(PopoverActivationTest, AFailedActiveEmitIsReportedAndThePopoverStillShows) {
  start();
  {
    // Refuses only the drag-state event, so a pop-over that still appears proves that showing does
    // not depend on this emit.
    shell::ScopedEmitFailure refused(*app_, "emit refused", dragndrop::kGlobalDragndropStateEvent);
    drag({path("a.mp4")});
    ASSERT_TRUE(wait_until([&] { return visible(); }));
    settle();
  }
  EXPECT_EQ(state(), State::ShownForDrag);
  ASSERT_EQ(reports_.keys(), std::vector<std::string>{kDragActiveEmitErrorKey});
  // The added context comes before the refusal itself; the observer's key identifies the report
  // and is not among the causes.
  EXPECT_EQ(reports_.reports()[0].causes,
            (std::vector<std::string>{"windows-popover-observer-drag-global-state-emit",
                                      "emit refused"}));
}

// Covers the choice of delay and the check after it. A row without `hidden_after` either schedules
// nothing or has its hide task wake up and find a file that keeps the pop-over.
TEST_F(PopoverActivationTest, AHideWaitsItsDelayAndSparesThePopoverWhileAFileNeedsIt) {
  start();
  enum class Event { DragEnds, Completed, Processing, Idle };
  struct Row {
    const char* name;
    bool auto_hide;
    // Without a value the test stores 5000.
    std::optional<std::uint64_t> timeout;
    std::optional<engine::Job> file;  // the one pop-over file, with its job
    Event event;
    std::optional<std::chrono::milliseconds> hidden_after;  // none: stays
  };
  // A completed job leaves its file tracked but not unfinished, so it holds up a hide only with
  // auto-hide off. The queued job holds it up in both cases.
  const engine::Job completed =
      engine::JobCompleted{"file_1", "/in/a.mp4", {"encode", 0, 1, std::nullopt}, {}, 5};
  const engine::Job queued = engine::JobQueued{"file_1", "/in/a.mp4"};
  const Row rows[] = {
      {"drag ends, no file", true, std::nullopt, std::nullopt, Event::DragEnds, 300ms},
      {"drag ends, a completed file", true, std::nullopt, completed, Event::DragEnds, 5000ms},
      {"drag ends, stored time-out", true, 2000, completed, Event::DragEnds, 2000ms},
      {"drag ends, a queued file", true, std::nullopt, queued, Event::DragEnds, std::nullopt},
      {"drag ends, auto-hide off, a file", false, std::nullopt, completed, Event::DragEnds,
       std::nullopt},
      {"drag ends, auto-hide off, no file", false, 2000, std::nullopt, Event::DragEnds, 300ms},
      {"completed", true, 2000, completed, Event::Completed, 2000ms},
      {"completed, auto-hide off", false, std::nullopt, completed, Event::Completed, std::nullopt},
      {"processing", true, std::nullopt, completed, Event::Processing, std::nullopt},
      {"idle", true, std::nullopt, completed, Event::Idle, std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    reset();
    setting(usersettings::kEnablePopoverAutoHideKey, row.auto_hide ? "true" : "false");
    setting(usersettings::kPopoverAutoHideTimeoutMsKey, std::to_string(row.timeout.value_or(5000)));
    if (row.file) {
      // The source marks the file as one of the pop-over's, which makes the manager's lookup count
      // it.
      handler_.insert(file("file_1", "/in/a.mp4", common::source::PopoverWindow{}));
      engine::engine_jobs_insert(handler_.handler_->engine_state, "file_1", *row.file);
    }
    if (row.event == Event::DragEnds) {
      drag({path("a.mp4")});
      ASSERT_TRUE(wait_until([&] { return visible(); }));
      drag_end();
    } else {
      // Shows the pop-over for processing without a drag, because a completion schedules a hide
      // only from a state the manager gave itself.
      manager_->windows_popover_run_visibility_update(PopoverVisibilityAction::Show,
                                                      PopoverShowReason::Processing, {234, 126});
      settle();
      ASSERT_EQ(state(), State::ShownForProcessing);
      using namespace mf::processing_status;
      emit_status(row.event == Event::Completed    ? kCompleted
                  : row.event == Event::Processing ? mf::MediaFilesProcessingStatus{Processing{}}
                                                   : mf::MediaFilesProcessingStatus{Idle{}});
    }
    // Tells rows that start a hide task from those that do not, whatever the task then decides.
    // With auto-hide off, a drag's end still starts one but a completion does not.
    const bool waits =
        row.event == Event::DragEnds || (row.event == Event::Completed && row.auto_hide);
    if (!waits) {
      settle();
      EXPECT_EQ(clock_->waiting(), 0u);
      EXPECT_TRUE(visible());
      continue;
    }
    ASSERT_TRUE(wait_until([&] { return clock_->waiting() == 1; }));
    settle(1);
    // Rows that stay visible have to be taken past their wait too: 5000 ms, or 300 ms with
    // auto-hide off.
    const auto delay = row.hidden_after.value_or(row.auto_hide ? 5000ms : 300ms);
    // Stops one millisecond short to pin the delay down: with a time-out of 2000 the pop-over is
    // still visible at 1999 ms and gone at 2000 ms.
    clock_->advance(delay - 1ms);
    settle(1);
    EXPECT_TRUE(visible());
    clock_->advance(1ms);
    settle();
    EXPECT_EQ(visible(), !row.hidden_after);
    EXPECT_EQ(state(), row.hidden_after               ? State::Hidden
                       : row.event == Event::DragEnds ? State::ShownForDrag
                                                      : State::ShownForProcessing);
  }
  EXPECT_TRUE(reports_.keys().empty());
}

// Goes through what stands in the way of a hide: the state on scheduling, a new drag, an explicit
// update and a later completion that replaces the waiting task.
TEST_F(PopoverActivationTest, APendingHideGivesWayToTheUserADragOrANewCompletion) {
  start();
  handler_.insert(file("file_1", "/in/a.mp4", common::source::PopoverWindow{}));
  // Shown by the user: a completion schedules nothing.
  manager_->windows_popover_update_visibility_at_cursor(PopoverVisibilityAction::Show,
                                                        PopoverShowReason::User);
  settle();
  emit_status(kCompleted);
  settle();
  EXPECT_EQ(clock_->waiting(), 0u);
  reset();

  // A new drag during the delay cancels the hide.
  drag_shown_then_ended();
  drag({path("a.mp4")});
  // The drag's start cancels the waiting task, and the state stays as it was because the pop-over
  // is already shown.
  ASSERT_TRUE(wait_until([&] { return clock_->waiting() == 0; }));
  settle();
  // Far beyond the 300 ms the cancelled hide was waiting for.
  clock_->advance(5000ms);
  settle();
  EXPECT_TRUE(visible());
  EXPECT_EQ(state(), State::ShownForDrag);
  drag_end();
  ASSERT_TRUE(wait_until([&] { return clock_->waiting() == 1; }));
  settle(1);

  // Any visibility update cancels it too.
  manager_->windows_popover_update_visibility_at_cursor(PopoverVisibilityAction::Show,
                                                        PopoverShowReason::User);
  settle();
  EXPECT_EQ(clock_->waiting(), 0u);
  reset();

  // A second completion starts the delay anew.
  manager_->windows_popover_run_visibility_update(PopoverVisibilityAction::Show,
                                                  PopoverShowReason::Processing, {234, 126});
  settle();
  emit_status(kCompleted);
  ASSERT_TRUE(wait_until([&] { return clock_->waiting() == 1; }));
  settle(1);
  // The second completion comes at 3000 ms. With the first delay still running the pop-over would
  // go 2000 ms later; instead it stays for another 4999 ms and goes at 5000 ms, 8000 ms after the
  // first completion.
  clock_->advance(3000ms);
  emit_status(kCompleted);
  settle(1);
  // One sleeper, not two: the task that was replaced has been aborted.
  ASSERT_EQ(clock_->waiting(), 1u);
  clock_->advance(4999ms);
  settle(1);
  EXPECT_TRUE(visible());
  clock_->advance(1ms);
  settle();
  EXPECT_EQ(state(), State::Hidden);
  EXPECT_TRUE(reports_.keys().empty());
}

// Follows one manager through stop, start, repeated start, stop and start again, counting
// detections, listeners and holders at each stage.
TEST_F(PopoverActivationTest, ActivationIsIdempotentAndDeactivationStopsEverythingButThePopover) {
  // Inactive: only the inactive drag state is sent.
  ASSERT_TRUE(deactivate());
  EXPECT_EQ(drag_states(), std::vector<std::string>{kInactive});
  EXPECT_EQ(detections_made(), 0u);
  app_->clear_emitted();

  start();
  // Returns at the occupied slot. An unchanged holder count shows that no second observer or
  // listener was started.
  ASSERT_TRUE(activate());
  EXPECT_EQ(detections_made(), 1u);
  EXPECT_EQ(detection()->activations(), 1);
  EXPECT_EQ(app_->listener_count(mf::kCombinedPopoverEvent), 1u);
  EXPECT_EQ(cells_held(), idle_holders_);

  // One observer: a drag is seen once.
  drag_shown_then_ended();
  EXPECT_EQ(drag_states(), (std::vector<std::string>{kActive, kInactive}));
  app_->clear_emitted();

  // Called while a hide task is asleep, so it also tests the cancelling. The inactive state is
  // sent again although the drag has already ended.
  ASSERT_TRUE(deactivate());
  EXPECT_EQ(detection()->deactivations(), 1);
  EXPECT_EQ(drag_states(), std::vector<std::string>{kInactive});
  EXPECT_EQ(app_->listener_count(mf::kCombinedPopoverEvent), 0u);
  EXPECT_FALSE(manager_->dragndrop_manager->with([](auto& slot) { return slot.has_value(); }));
  // The hide is cancelled, the channel closed and the observer gone: nothing holds the cells.
  ASSERT_TRUE(wait_until([&] { return cells_held() == 1; }));
  EXPECT_EQ(clock_->waiting(), 0u);
  handler_.f_.running->drain();
  EXPECT_TRUE(visible());
  EXPECT_EQ(state(), State::ShownForDrag);

  // On again: a new detection and listener.
  start();
  // The stop emptied the slot, so the new activation asks the factory for another detection
  // instead of reusing the first.
  EXPECT_EQ(detections_made(), 2u);
  EXPECT_EQ(app_->listener_count(mf::kCombinedPopoverEvent), 1u);
  EXPECT_TRUE(reports_.keys().empty());
}

// Fails each step of an activation in turn and checks that the slot, the listener and the started
// detection are as they were before.
TEST_F(PopoverActivationTest, AFailedActivationLeavesNothingStarted) {
  prepare_ = [](ScriptedDetection& d) { d.activation_failure = "hook refused"; };
  auto started = activate();
  ASSERT_FALSE(started);
  // A plain chain, not a joined text: nothing had started, so there was no clean-up whose errors
  // could join it.
  EXPECT_EQ(
      started.error().chain(),
      (std::vector<std::string>{"windows-popover-manager activate-error activate-dragndrop-manager",
                                "hook refused"}));
  EXPECT_FALSE(manager_->dragndrop_manager->with([](auto& slot) { return slot.has_value(); }));
  EXPECT_FALSE(manager_->files_event_id->with([](auto& id) { return id.has_value(); }));
  EXPECT_EQ(app_->listener_count(mf::kCombinedPopoverEvent), 0u);

  // The listener refused: the started detection is stopped again.
  prepare_ = nullptr;
  {
    // Listening comes after the detection has been started and stored, so this failure is one that
    // has something to undo.
    shell::ScopedListenFailure refused(*app_, "listener refused");
    started = activate();
  }
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().message(),
            "windows-popover-manager activate-cleanup-errors: "
            "windows-popover-manager activate-error observe-files-events\n\nCaused by:\n"
            "    listener refused");
  // The refused detection of the first attempt is number 0, so the one that had to be stopped is
  // number 1.
  EXPECT_EQ(detection(1)->deactivations(), 1);
  EXPECT_FALSE(manager_->dragndrop_manager->with([](auto& slot) { return slot.has_value(); }));
  EXPECT_EQ(app_->listener_count(mf::kCombinedPopoverEvent), 0u);

  // A detection that appeared meanwhile is kept; the new one goes again.
  auto other = std::make_shared<ScriptedDetection>();
  prepare_ = [&](ScriptedDetection& d) {
    // Fills the slot directly from within the activation. A second real activation could not get
    // there, since it would wait for the lifecycle lock.
    d.during_activation = [&] {
      manager_->dragndrop_manager->with([&](auto& slot) {
        slot = DragDetectionHandle{Sender<ProbeReport>(), other};
      });
    };
  };
  ASSERT_TRUE(activate());
  EXPECT_EQ(detection(2)->deactivations(), 1);
  EXPECT_EQ(manager_->dragndrop_manager->with([](auto& slot) { return slot->detection; }), other);
  // The activation returned before it reached the listener, which it leaves to the owner of the
  // other detection.
  EXPECT_EQ(app_->listener_count(mf::kCombinedPopoverEvent), 0u);
  // An occupied slot would end the next activation at its first check, before the case below is
  // reached.
  manager_->dragndrop_manager->with([](auto& slot) { slot.reset(); });

  // ... and its failure to go is the activation's.
  prepare_ = [&](ScriptedDetection& d) {
    d.deactivation_failure = "stop refused";
    d.during_activation = [&] {
      manager_->dragndrop_manager->with([&](auto& slot) {
        slot = DragDetectionHandle{Sender<ProbeReport>(), other};
      });
    };
  };
  started = activate();
  ASSERT_FALSE(started);
  EXPECT_EQ(
      started.error().chain(),
      (std::vector<std::string>{
          "windows-popover-manager activate-error deactivate-duplicate-manager", "stop refused"}));
  manager_->dragndrop_manager->with([](auto& slot) { slot.reset(); });
  EXPECT_TRUE(reports_.keys().empty());
}

// Both the emit and the stop fail, which shows that an early failure does not keep the later steps
// from running.
TEST_F(PopoverActivationTest, AFailedDeactivationJoinsEveryStepsErrorAndIsRetriedLater) {
  start();
  detection()->fail_deactivation("stop refused");
  Result<void> stopped;
  {
    shell::ScopedEmitFailure refused(*app_, "emit refused", dragndrop::kGlobalDragndropStateEvent);
    stopped = deactivate();
  }
  ASSERT_FALSE(stopped);
  // The errors stand in the order of the steps, each with its cause, separated by a semicolon.
  EXPECT_EQ(stopped.error().message(),
            "windows-popover-manager deactivate-errors: "
            "windows-popover-manager deactivate-error emit-global-drag-inactive\n\nCaused by:\n"
            "    emit refused; "
            "windows-popover-manager deactivate-error deactivate\n\nCaused by:\n"
            "    stop refused");
  // The handle is still in the slot, which is what lets the next deactivation find the detection
  // again.
  EXPECT_EQ(manager_->dragndrop_manager->with([](auto& slot) { return slot->detection; }),
            detection());
  // The listener went all the same.
  EXPECT_EQ(app_->listener_count(mf::kCombinedPopoverEvent), 0u);

  detection()->fail_deactivation(std::nullopt);
  ASSERT_TRUE(deactivate());
  // Counts the refused attempt as well as the successful one.
  EXPECT_EQ(detection()->deactivations(), 2);
  EXPECT_FALSE(manager_->dragndrop_manager->with([](auto& slot) { return slot.has_value(); }));
  // With the stop done, both sending ends are gone, so the observer ends and gives up its copy.
  ASSERT_TRUE(wait_until([&] { return cells_held() == 1; }));
}

TEST(PopoverJoinErrors, NoErrorIsSuccessAndEachErrorKeepsItsCauses) {
  EXPECT_FALSE(windows_popover_join_errors("k", {}));
  Error caused("outer");
  // Adds an outer layer in place: "top" becomes the message and "outer" its cause, so the joined
  // text shows both.
  caused.context("top");
  EXPECT_EQ(windows_popover_join_errors("k", {Error("alone"), caused})->message(),
            "k: alone; top\n\nCaused by:\n    outer");
}

}  // namespace
}  // namespace activation_test
}  // namespace tw::features::popover::windows::manager
