/*
 * Exercises the engine's tables through their free functions, first as plain stores and then
 * through the removal that clears a job out of several of them. State changes go in through the
 * updater, and the trace rows and notices it leaves behind are compared with what the table holds.
 * Exact times and predicted paths are written straight into the shared tables under their locks,
 * so that expected results do not depend on the clock or on a real run. The removal tests run the
 * coroutine on a second thread and use a full kill channel to stop it halfway, which makes the
 * order of its steps observable.
 */
#include "features/ext/engine/job_table.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "features/ext/engine/engine_test_support.h"
#include "lib/runtime/block_on.h"

namespace tw::features::ext::engine {
namespace {

using testing::as;
using namespace std::chrono_literals;

// Both job builders below use this stage, so jobs built with equal arguments compare equal. Its
// extension name is the one the Running trace row is expected to carry.
const JobStage kRunningStage{"encode", 0, 2, "video"};

// Only the progress varies: two calls with the same percentage give equal jobs, which the table
// must treat as no change, while 10 and then 20 must count as one.
Job running(float pct = 10) {
  return JobRunning{"j1", "/in/a.mp4", JobProgressDeterminate{pct}, kRunningStage};
}

// Shared values and duration are passed in because the table merges exactly these two when a
// Completed job is updated with Completed.
Job completed(std::optional<JobSharedValues> shared, std::optional<std::uint64_t> millis) {
  return JobCompleted{"j1", "/in/a.mp4", kRunningStage, std::move(shared), millis};
}

class JobTable : public testing::EngineFixture {
 protected:
  // Waits for the coroutine to finish, so the trace and the notice of a change can be checked on
  // the next line. With `insert` false, an id without a job stays without one.
  void update(Job job, bool insert, std::string id = "j1") {
    await(engine_update_job_state(std::move(job), engine_, std::move(id), insert));
  }
  // `at` throws when an event has no type, so a malformed trace row fails the test instead of
  // being skipped.
  std::vector<std::string> event_types(const std::string& job) {
    std::vector<std::string> out;
    for (const auto& t : traces(job))
      out.push_back(nlohmann::json::parse(t.event).at("type").get<std::string>());
    return out;
  }
};

// Insert reports a change for an absent id and for a different state, here Queued to Pending, but
// not for an equal job.
TEST_F(JobTable, ASecondIdenticalInsertReportsNoChangeAndWritesNoTrace) {
  EXPECT_TRUE(engine_jobs_insert(engine_, "j1", JobQueued{"j1", "/in/a.mp4"}));
  EXPECT_FALSE(engine_jobs_insert(engine_, "j1", JobQueued{"j1", "/in/a.mp4"}));
  EXPECT_TRUE(engine_jobs_insert(engine_, "j1", JobPending{"j1", "/in/a.mp4"}));

  // Uses a fresh id, so the first call is a real change and the second is not.
  update(JobPending{"j2", "/in/b.mp4"}, true, "j2");
  update(JobPending{"j2", "/in/b.mp4"}, true, "j2");
  EXPECT_EQ(event_types("j2"), std::vector<std::string>{"JobUpdated"});
  // One notice in all: the direct inserts of j1 above changed the table twice without notifying,
  // since only the updater does that.
  EXPECT_EQ(notices(), std::vector<ExecutorEvent>{ExecutorEvent::JobsChanged});
}

// An update must not bring a job back: progress that arrives after a removal would otherwise
// recreate the entry.
TEST_F(JobTable, UpdatingAMissingJobChangesNothingAndTheUpdaterStaysSilent) {
  EXPECT_FALSE(engine_jobs_update(engine_, "j1", running()));
  update(running(), false);
  EXPECT_EQ(engine_jobs_get(engine_, "j1"), std::nullopt);
  EXPECT_TRUE(traces("j1").empty());
  EXPECT_TRUE(notices().empty());
}

TEST_F(JobTable, ACompletedUpdateKeepsTheFirstSharedValuesAndDuration) {
  const JobSharedValues shared{"/in/a.mp4", std::vector<OutputFileInfo>{{"/out/a.mp4", 7}}};
  engine_jobs_insert(engine_, "j1", completed(shared, 1999));
  JobStage later = kRunningStage;
  later.id = "output_size_check";
  // The stage id differs, so this counts as a change even though the missing shared values and the
  // duration 5 are both discarded in favour of the stored ones.
  EXPECT_TRUE(
      engine_jobs_update(engine_, "j1", JobCompleted{"j1", "/in/a.mp4", later, std::nullopt, 5}));
  const auto stored = std::get<JobCompleted>(*engine_jobs_get(engine_, "j1"));
  EXPECT_EQ(stored.stage, later);
  EXPECT_EQ(stored.shared_values, shared);
  EXPECT_EQ(stored.duration_millis, 1999u);
  // Nothing new apart from those two: no change.
  EXPECT_FALSE(engine_jobs_update(
      engine_, "j1", JobCompleted{"j1", "/in/a.mp4", later, std::nullopt, std::nullopt}));
  // Any other state replaces it whole.
  EXPECT_TRUE(engine_jobs_update(engine_, "j1", running()));
  // The merge applies only from Completed to Completed; a Running job is stored as given, with
  // nothing carried over.
  EXPECT_EQ(engine_jobs_get(engine_, "j1"), running());
}

// Six updates make five changes. Each change must leave one trace row and one notice, in the order
// the updates were made.
TEST_F(JobTable, TheUpdaterTracesTheStoredStateAndSendsItsCodeOnlyOnAChange) {
  update(JobQueued{"j1", "/in/a.mp4"}, true);
  update(running(10), false);
  update(running(10), false);  // same progress: nothing
  update(running(20), false);
  update(completed(std::nullopt, std::nullopt), false);
  update(
      JobError{
          "j1", "/in/a.mp4", "e", JobErrorKind::invalid_frame_rate, kRunningStage, {"o"}, {"x"}, 3},
      false);
  // Queued and both Running states share the general code; only Completed and Error have codes of
  // their own.
  EXPECT_EQ(notices(),
            (std::vector<ExecutorEvent>{ExecutorEvent::JobsChanged, ExecutorEvent::JobsChanged,
                                        ExecutorEvent::JobsChanged, ExecutorEvent::JobCompleted,
                                        ExecutorEvent::JobFailed}));
  // Row 0 is Queued, rows 1 and 2 are Running at 10 and 20, row 3 is Completed and row 4 is Error.
  const auto rows = traces("j1");
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0].extension_name, std::nullopt);  // Queued names no stage
  EXPECT_EQ(rows[1].extension_name, "video");       // Running carries its stage's extension
  EXPECT_EQ(rows[0].input_file_path, "/in/a.mp4");
  // The text is compared exactly, so renaming a key, reordering keys or writing 10 for 10.0 breaks
  // this check.
  EXPECT_EQ(rows[1].event,
            R"({"type":"JobUpdated","job":{"Running":{"id":"j1","input_file_path":"/in/a.mp4",)"
            R"("progress":{"determinate":10.0},"stage":{"id":"encode","stageIndex":0,)"
            R"("totalStages":2,"extensionName":"video"}}}})");
  // The Error row is read back and compared with the stored job, so its message, kind, output
  // lines and duration must all survive serialization.
  const auto e = deserialize_inner_event(rows[4].event);
  ASSERT_TRUE(e);
  EXPECT_EQ(as<event::JobUpdated>(*e)->job, engine_jobs_get(engine_, "j1"));
}

TEST_F(JobTable, DurationIsWholeMillisecondsAndAbsentWithoutBothTimesOrBackwards) {
  using std::chrono::milliseconds;
  // A fixed moment in the past, 20000 days and 12 hours after the clock's epoch, so that a time
  // marked now is later than it.
  const auto noon = JobClock::time_point(std::chrono::hours(24 * 20000 + 12));
  // Writes a time directly, because the marking functions can only record the present moment.
  auto set = [&](Locked<JobTimes>& t, JobClock::time_point at) {
    t.with([&](auto& m) { m["j1"] = at; });
  };
  EXPECT_EQ(engine_jobs_duration_millis(engine_, "j1"), std::nullopt);
  set(*engine_.durations_started, noon);
  EXPECT_EQ(engine_jobs_duration_millis(engine_, "j1"), std::nullopt);  // no finish yet
  set(*engine_.durations_finished, noon + milliseconds(1999) + std::chrono::microseconds(999));
  // The difference is 1999.999 ms and is cut down, not rounded to 2000.
  EXPECT_EQ(engine_jobs_duration_millis(engine_, "j1"), 1999u);
  set(*engine_.durations_finished, noon - milliseconds(1));
  // A finish 1 ms before the start gives no value; as an unsigned number it would otherwise wrap
  // to a huge duration.
  EXPECT_EQ(engine_jobs_duration_millis(engine_, "j1"), std::nullopt);

  // Marking again replaces the earlier time.
  set(*engine_.durations_started, noon);
  engine_jobs_durations_mark_started(engine_, "j1");
  // The lambda returns the time by value, so nothing refers into the map once the lock is
  // released.
  EXPECT_GT(engine_.durations_started->with([](auto& m) { return m.at("j1"); }), noon);
  engine_jobs_durations_mark_finished(engine_, "j1");
  // The finish was still 1 ms before noon, so without a replacement there would be no duration
  // here. The two marks are taken moments apart, hence the bound of one second.
  EXPECT_LT(*engine_jobs_duration_millis(engine_, "j1"), 1000u);

  // Many at once: each id answers as it would alone, whatever the maps hold around it.
  engine_.durations_started->with([&](auto& m) {
    m = {{"a", noon}, {"b", noon}, {"d", noon}, {"e", noon + milliseconds(5)}, {"z", noon}};
  });
  engine_.durations_finished->with([&](auto& m) {
    m = {{"b", noon + milliseconds(7)}, {"c", noon}, {"e", noon}, {"y", noon}};
  });
  // The ids must ascend, as the function requires. Here a and d have only a start, c has only a
  // finish, e finished 5 ms before it started, f is in neither map and zz sorts after every entry.
  const std::vector<std::string_view> ids{"a", "b", "c", "d", "e", "f", "zz"};
  // Only b has both times in the right order: noon to noon plus 7 ms.
  const std::vector<std::optional<std::uint64_t>> expected{
      std::nullopt, 7u, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  EXPECT_EQ(engine_jobs_durations_millis(engine_, ids), expected);
  EXPECT_TRUE(engine_jobs_durations_millis(engine_, {}).empty());

  // Ids far apart in maps of many jobs, as at a large drop's end: job k took k ms; the odd jobs
  // have no finish. An id past a long stretch, one next to it, one missing between, the last.
  engine_.durations_started->with([&](auto& m) {
    m.clear();
    for (int k = 0; k < 60; ++k)
      m[fmt::format("job_{:02}", k)] = noon;
  });
  engine_.durations_finished->with([&](auto& m) {
    m.clear();
    for (int k = 0; k < 60; k += 2)
      m[fmt::format("job_{:02}", k)] = noon + milliseconds(k);
  });
  // job_45x is in neither map but sorts between job_45 and job_46, so a search for it lands on a
  // neighbour that must not be taken for a match.
  const std::vector<std::string_view> far{"job_00",  "job_30", "job_31", "job_32",
                                          "job_45x", "job_58", "job_59"};
  // job_00 finished at the moment it started, which is a duration of 0 and not a missing one. The
  // odd jobs 31 and 59 have a start but no finish.
  const std::vector<std::optional<std::uint64_t>> far_expected{0u,           30u, std::nullopt, 32u,
                                                               std::nullopt, 58u, std::nullopt};
  EXPECT_EQ(engine_jobs_durations_millis(engine_, far), far_expected);
  // The lookup of a single id must follow the same rule: even 52 has a finish, odd 53 does not.
  EXPECT_EQ(engine_jobs_duration_millis(engine_, "job_52"), 52u);
  EXPECT_EQ(engine_jobs_duration_millis(engine_, "job_53"), std::nullopt);
}

TEST_F(JobTable, BusyAndQueuedQuestionsFollowEachState) {
  const JobStage stage{"encode", 0, 1, std::nullopt};
  // An empty `job` stands for an id that has no entry in the table.
  struct Row {
    const char* name;
    std::optional<Job> job;
    bool busy;
    bool queued;
  };
  const Row rows[] = {
      {"no job", std::nullopt, false, false},
      {"queued", JobQueued{"j1", "/in/a.mp4"}, false, true},
      {"pending", JobPending{"j1", "/in/a.mp4"}, true, false},
      {"running", running(), true, false},
      {"completed", completed(std::nullopt, std::nullopt), false, false},
      {"error", JobError{"j1", "/in/a.mp4", "failed", std::nullopt, stage, {}, {}, std::nullopt},
       false, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Starts each row from an empty table, so the counts below depend only on this row's job and
    // on j2.
    engine_.jobs->with([](auto& jobs) { jobs.clear(); });
    if (row.job) engine_jobs_insert(engine_, "j1", *row.job);
    // Another file's busy job changes nothing for this one.
    engine_jobs_insert(engine_, "j2",
                       JobRunning{"j2", "/in/b.mp4", JobProgressIndeterminate{}, stage});
    EXPECT_EQ(engine_jobs_is_busy(engine_, "j1"), row.busy);
    EXPECT_EQ(engine_jobs_is_queued(engine_, "j1"), row.queued);
    // j2 is Running in every row, so the count is 1, plus 1 when j1 is Pending or Running.
    EXPECT_EQ(engine_jobs_count_busy(engine_), row.busy ? 2u : 1u);
    EXPECT_EQ(engine_jobs_get_raw(engine_).size(), row.job ? 2u : 1u);
  }
}

TEST_F(JobTable, PredictedOutputsOfAllJobsComeAsOneList) {
  EXPECT_TRUE(engine_jobs_output_files_predicted(engine_).empty());
  // j2 is written first on purpose: the joined list must follow id order, not insertion order, and
  // keep each job's own path order.
  engine_.output_files_predicted->with([](auto& m) {
    m["j2"] = {"/out/b.mp4"};
    m["j1"] = {"/out/a.mp4", "/out/a.webm"};
  });
  EXPECT_EQ(engine_jobs_output_files_predicted(engine_),
            (std::vector<std::string>{"/out/a.mp4", "/out/a.webm", "/out/b.mp4"}));
}

TEST_F(JobTable, AnIdSetDropsOneIdOrAll) {
  // The set keeps only a view of its name, so the name must outlive it; the constant used here
  // does.
  KeyedIdSet set(kRestartSuppressedIdsName);
  for (const char* id : {"a", "b", "c"})
    keyed_id_set_add(set, id);
  keyed_id_set_remove(set, "b");
  // Removing an id that was never added must leave the other ids alone.
  keyed_id_set_remove(set, "missing");
  EXPECT_EQ(keyed_id_set_copy(set), (std::set<std::string>{"a", "c"}));
  keyed_id_set_clear(set);
  EXPECT_TRUE(keyed_id_set_copy(set).empty());
  EXPECT_EQ(set.name(), "media-files-handler-restart-suppressed-ids-poisoned");
}

// Jobs with the same presets share their stored tree: each still reads back its own presets text,
// also where the library's equality calls two different texts equal, and across the sweeps of
// the trees whose jobs left.
TEST_F(JobTable, SharedPresetsReadBackEachJobsOwnText) {
  // The library's equality treats 1 and 1.0 as equal, yet they print as 1 and 1.0. Sharing a tree
  // on equality alone would hand one job the other's text, both at the top level and inside the
  // nested array.
  const std::vector<std::pair<std::string, nlohmann::json>> rows = {
      {"int", nlohmann::json{{"quality", 1}}},
      {"float", nlohmann::json{{"quality", 1.0}}},
      {"unsigned", nlohmann::json{{"quality", 1u}}},
      {"int-again", nlohmann::json{{"quality", 1}}},
      {"nested", nlohmann::json{{"a", {1, 2.0, nullptr}}, {"b", {{"c", "x"}}}}},
      {"nested-float", nlohmann::json{{"a", {1.0, 2.0, nullptr}}, {"b", {{"c", "x"}}}}},
      {"empty", nlohmann::json::object()},
      {"null", nullptr},
  };
  for (const auto& [id, presets] : rows)
    execution_presets_set(engine_, id, {presets, 1});
  // Distinct trees whose jobs come and go, so that the pool sweeps several times over.
  for (int round = 0; round < 4; ++round) {
    // Values overlap between rounds: in round 1, t00 stores n = 1 while t01 still holds the n = 1
    // it got in round 0. A tree can therefore be shared by different ids before one of them moves
    // on.
    for (int i = 0; i < 40; ++i)
      execution_presets_set(engine_, fmt::format("t{:02}", i),
                            {nlohmann::json{{"n", i + round}}, 1});
    // The even ids leave after every round, while the odd ones stay and have their presets
    // replaced in the next.
    for (int i = 0; i < 40; i += 2)
      (void)execution_presets_remove(engine_, fmt::format("t{:02}", i));
  }
  // A job's presets replaced by another's keep the other's intact.
  execution_presets_set(engine_, "int-again", {nlohmann::json{{"quality", 2}}, 3});
  for (const auto& [id, presets] : rows) {
    const auto kept = execution_presets_get(engine_, id);
    ASSERT_TRUE(kept) << id;
    const std::string expected =
        id == "int-again" ? nlohmann::json{{"quality", 2}}.dump() : presets.dump();
    // Compares the printed text, since comparing the values would accept 1 where 1.0 was stored.
    EXPECT_EQ(kept->presets.dump(), expected) << id;
  }
  // The odd ids were last set in round 3, so t01 must read back n = 4 and t39 n = 42.
  for (int i = 1; i < 40; i += 2) {
    const std::string expected = nlohmann::json{{"n", i + 3}}.dump();
    EXPECT_EQ(execution_presets_get(engine_, fmt::format("t{:02}", i))->presets.dump(), expected);
  }
}

TEST_F(JobTable, IdSetsPresetsAndProcessesKeepOneEntryPerJob) {
  keyed_id_set_add(*engine_.cancel_requested, "a");
  keyed_id_set_add(*engine_.cancel_requested, "a");
  keyed_id_set_add(*engine_.cancel_requested, "b");
  // Adding "a" twice leaves one entry.
  EXPECT_EQ(keyed_id_set_copy(*engine_.cancel_requested), (std::set<std::string>{"a", "b"}));
  EXPECT_EQ(engine_.cancel_requested->name(), "media-files-handler-cancelled-ids-poisoned");

  execution_presets_set(engine_, "j1", {nlohmann::json{{"quality", 70}}, 2});
  // Removal hands back what was stored, both the presets and the iteration count; the second
  // removal finds nothing.
  EXPECT_EQ(execution_presets_remove(engine_, "j1"),
            (ExecutionPresets{nlohmann::json{{"quality", 70}}, 2}));
  EXPECT_EQ(execution_presets_remove(engine_, "j1"), std::nullopt);
  // Removed together: ids absent from the table, before, between and after its own, change
  // nothing else.
  for (const char* id : {"b", "d", "f", "h"})
    execution_presets_set(engine_, id, {nlohmann::json::object(), 1});
  // Of these ids only b and f are in the table. a sorts before its entries, c and g fall between
  // them, and i comes after the last.
  execution_presets_remove_each(engine_, {"a", "b", "c", "f", "g", "i"});
  for (const auto& [id, kept] : std::vector<std::pair<std::string, bool>>{
           {"b", false}, {"d", true}, {"f", false}, {"h", true}})
    EXPECT_EQ(execution_presets_get(engine_, id).has_value(), kept) << id;
  // Ids far apart in a large table, reached by searching rather than by stepping, and runs of
  // neighbours reached by stepping.
  for (const char* id : {"b", "d", "f", "h"})
    (void)execution_presets_remove(engine_, id);
  // The ids expected to go. The call below also names a, p0050, p0615 and q, which the table does
  // not hold: p0050 sorts between p005 and p006 and must not take p006 with it.
  std::set<std::string> removed{"p003", "p004", "p005", "p060", "p061", "p098"};
  for (int i = 0; i < 100; ++i)
    execution_presets_set(engine_, fmt::format("p{:03}", i), {nlohmann::json::object(), 1});
  execution_presets_remove_each(
      engine_, {"a", "p003", "p004", "p005", "p0050", "p060", "p061", "p0615", "p098", "q"});
  // Checks all hundred ids, so a neighbour removed by mistake is caught as surely as one left
  // behind.
  for (int i = 0; i < 100; ++i) {
    const std::string id = fmt::format("p{:03}", i);
    EXPECT_EQ(execution_presets_get(engine_, id).has_value(), !removed.contains(id)) << id;
  }

  // The receivers show what happens to the handles: a channel reads as closed once every copy of
  // its sender is gone.
  auto [first, first_rx] = make_channel<service::osexec::KillRequest>(1);
  auto [second, second_rx] = make_channel<service::osexec::KillRequest>(1);
  engine_processes_insert(engine_, "j1", first);
  // Replaces the first handle. The test then drops its own copy of that one, so only a copy left
  // in the table could keep the channel open.
  engine_processes_insert(engine_, "j1", second);
  { auto drop = std::move(first); }
  EXPECT_EQ(first_rx.try_receive().status, ReceiveStatus::kClosed);  // the table let it go
  // A single removal empties the entry, which shows that the second insert replaced the first
  // rather than queueing behind it.
  EXPECT_TRUE(engine_processes_remove(engine_, "j1").has_value());
  EXPECT_FALSE(engine_processes_remove(engine_, "j1").has_value());

  EXPECT_EQ(media_types_all(),
            (std::array<common::MediaType, 4>{common::MediaType::video, common::MediaType::image,
                                              common::MediaType::gif, common::MediaType::pdf}));
}

// Adds a folder of real files, so that deletion can be checked on disk, and a way to run the
// removal beside the test's own thread.
class JobRemoval : public JobTable {
 protected:
  void SetUp() override {
    JobTable::SetUp();
    files_ = dir_.path() / "files";
    std::filesystem::create_directories(files_);
  }
  // The stream is a temporary that closes at the end of its statement, so the file is completely
  // written before its path is returned.
  std::string file(const std::string& name) {
    const auto p = files_ / name;
    std::ofstream(p) << name;
    return p.string();
  }
  // The removal runs to its end on a thread of its own, so that the test can act meanwhile.
  std::future<void> remove(bool keep, std::string input = "/in/a.mp4") {
    // The input path is captured by value because the thread outlives this call. The future comes
    // from `std::async`, so destroying it waits for the removal to end, and `get` rethrows
    // whatever the removal threw.
    return std::async(std::launch::async, [this, keep, input = std::move(input)] {
      runtime::block_on(callers_.get_executor(),
                        engine_remove_job(cancel_job_reason_new("cancel_busy_job"), engine_,
                                          runtime_, "j1", input, keep));
    });
  }
  std::filesystem::path files_;
};

TEST_F(JobRemoval, StopsTheProcessBeforeRecordingAndDropsAHandleRegisteredMeanwhile) {
  engine_jobs_insert(engine_, "j1", running());
  engine_.output_files_predicted->with([](auto& m) { m["j1"] = {"/out/a.mp4"}; });
  engine_.output_files_stages->with([](auto& m) { m["j1"]["encode"] = {}; });
  auto [kill, kill_rx] = make_channel<service::osexec::KillRequest>(1);
  // The channel is full: the kill request waits for room, as with an exit waiter that is busy.
  ASSERT_EQ(kill.try_send({}), SendStatus::kOk);
  // The table gets a copy of the sender; the test gives up its own right after, leaving the
  // table's as the only one.
  engine_processes_insert(engine_, "j1", kill);
  { auto mine = std::move(kill); }

  auto done = remove(false);
  // The removal has taken the handle once the table no longer holds it.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  // Polls the table under its lock, and the deadline keeps the loop from spinning forever if the
  // handle is never taken.
  while (engine_.processes->with([](auto& m) { return m.contains("j1"); }) &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::yield();
  // Still unfinished after 50 ms, because the kill request cannot enter the full channel.
  ASSERT_EQ(done.wait_for(50ms), std::future_status::timeout);
  // Already out of the table while the kill waits, so a late state update changes nothing.
  EXPECT_EQ(engine_jobs_get(engine_, "j1"), std::nullopt);
  EXPECT_TRUE(traces("j1").empty());  // recorded only once the kill was delivered
  // A stage registers its process in the meantime.
  auto [late, late_rx] = make_channel<service::osexec::KillRequest>(1);
  // Registered under the same id after the first handle was taken, so only the removal's second
  // look at the process table can find it.
  engine_processes_insert(engine_, "j1", late);
  { auto mine = std::move(late); }

  // Takes the request that filled the channel, which frees the one slot the removal is waiting
  // for.
  EXPECT_EQ(kill_rx.receive_for(5s).status, ReceiveStatus::kValue);
  ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
  done.get();
  EXPECT_EQ(kill_rx.receive_for(5s).status, ReceiveStatus::kValue);  // the removal's request
  // Closed with no value received means the late sender was destroyed without a request being sent
  // through it.
  EXPECT_EQ(late_rx.try_receive().status, ReceiveStatus::kClosed);   // dropped, not killed
  EXPECT_FALSE(engine_processes_remove(engine_, "j1").has_value());
  const auto events = this->events("j1");
  // Exactly one event: taking the job out of the table writes no `JobUpdated` row of its own.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(as<event::JobCancelled>(events[0])->reason.reason, "cancel_busy_job");
  EXPECT_EQ(traces("j1")[0].extension_name, std::nullopt);
  EXPECT_FALSE(engine_.output_files_predicted->with([](auto& m) { return m.contains("j1"); }));
  EXPECT_FALSE(engine_.output_files_stages->with([](auto& m) { return m.contains("j1"); }));
}

// A process can be registered for an id without a job. The removal must still kill it and record
// the cancellation, and then stop.
TEST_F(JobRemoval, AJobNotInTheTableStillHasItsProcessKilledAndItsCancellationRecorded) {
  auto [kill, kill_rx] = make_channel<service::osexec::KillRequest>(1);
  engine_processes_insert(engine_, "j1", kill);
  { auto mine = std::move(kill); }
  engine_.output_files_predicted->with([](auto& m) { m["j1"] = {"/out/a.mp4"}; });
  remove(false).get();
  // The channel had room and the removal waits for delivery, so the request is already there once
  // the removal has returned.
  EXPECT_EQ(kill_rx.try_receive().status, ReceiveStatus::kValue);
  ASSERT_EQ(events("j1").size(), 1u);
  EXPECT_TRUE(as<event::JobCancelled>(events("j1")[0]));
  // Without a removed job the rest is not touched.
  EXPECT_TRUE(engine_.output_files_predicted->with([](auto& m) { return m.contains("j1"); }));
}

TEST_F(JobRemoval, DeletesACompletedJobsOutputsButNeverTheInputFile) {
  const auto input = file("in.mp4");
  const auto out1 = file("out1.mp4");
  const auto out2 = file("out2.mp4");
  // The same input file by another spelling.
  const auto input_again = (files_ / "." / "in.mp4").string();
  // The order matters: out2 comes last, after the input file that must be skipped and a path that
  // cannot be deleted, so it goes only if the loop continues past both.
  const JobSharedValues shared{
      input,
      std::vector<OutputFileInfo>{{out1, 1}, {input_again, 2}, {"/nowhere/x", 0}, {out2, 3}}};

  engine_jobs_insert(engine_, "j1", completed(shared, 10));
  // With `keep` true the job leaves the table but its outputs stay on disk.
  remove(true, input).get();
  EXPECT_TRUE(std::filesystem::exists(out1));
  EXPECT_TRUE(std::filesystem::exists(out2));

  // Inserted again because the removal above took the job out, and without a Completed job there
  // would be no output list to delete from.
  engine_jobs_insert(engine_, "j1", completed(shared, 10));
  remove(false, input).get();
  EXPECT_FALSE(std::filesystem::exists(out1));
  EXPECT_FALSE(std::filesystem::exists(out2));  // a failing delete before it did not stop it
  // The input is listed as an output with an extra "." in its path, so comparing the two strings
  // would miss the match and delete it.
  EXPECT_TRUE(std::filesystem::exists(input));

  // Outputs of a job that is not Completed are not the removal's to delete.
  const auto kept = file("kept.mp4");
  engine_jobs_insert(engine_, "j1",
                     JobError{"j1", input, "e", std::nullopt, kRunningStage, {}, {}, std::nullopt});
  remove(false, input).get();
  EXPECT_TRUE(std::filesystem::exists(kept));
}

}  // namespace
}  // namespace tw::features::ext::engine
