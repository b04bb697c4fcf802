// The executor-event observer over the real handler and engine: what each job code leads to (an
// emission, a start of the next queued files, the finished run's report), how a failed start is
// reported and shown, and the end of the task when the channel closes.
#include "features/mf/observer/observer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "features/analytics/media_events.h"
#include "features/frontend_events/rust_error_event.h"
#include "features/mf/analytics.h"
#include "features/mf/trigger/trigger_test_support.h"

namespace tw::features::mf::testing::observer_test {
namespace {

using engine::ExecutorEvent;
using ::testing::ElementsAre;

const std::string kVideoA = test_extension_code("video-a", "video", {"mp4"});

class ObserverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    f.install(extension_record("video-a", MediaType::video, kVideoA));
    observe_executor_events_spawn(f.handler_, std::move(f.notices_.receiver));
  }
  void send(ExecutorEvent code) { engine::engine_notify(f.handler_->engine_state.notifier, code); }
  std::size_t emitted(std::string_view event) {
    std::size_t n = 0;
    for (const auto& e : f.f_.app->emitted())
      n += e.event == event ? 1 : 0;
    return n;
  }

  StartFixture f;
};

TEST_F(ObserverTest, EachCodeEmitsAndOnlyAJobsEndStartsTheNextQueuedFiles) {
  struct Row {
    ExecutorEvent code;
    bool starts;
  };
  for (const Row row :
       {Row{ExecutorEvent::JobsChanged, false}, Row{ExecutorEvent::JobCompleted, true},
        Row{ExecutorEvent::JobSucceeded, true}, Row{ExecutorEvent::JobFailed, true}}) {
    SCOPED_TRACE(static_cast<int>(row.code));
    const std::string id = "file_" + std::to_string(static_cast<int>(row.code));
    f.track(id, f.input(id + ".mp4"));
    (void)engine::engine_jobs_insert(f.handler_->engine_state, id, engine::JobQueued{id, "/in"});
    const std::size_t before = emitted("media-handler-files");
    send(row.code);
    ASSERT_TRUE(wait_until([&] { return emitted("media-handler-files") > before; }));
    // The emission seen may be an earlier one (a start emits its Pending jobs, an insert
    // announces itself): a start is waited for, not assumed done.
    const auto started = [&] {
      f.wait_jobs_settled();
      return !f.traces_of(id, "JobStarted").empty();
    };
    if (row.starts) {
      EXPECT_TRUE(wait_until(started));
    } else {
      EXPECT_FALSE(started());
      EXPECT_TRUE(f.job_is<engine::JobQueued>(id));
      // Out of the way of the next rows' starts.
      (void)engine::engine_jobs_insert(
          f.handler_->engine_state, id,
          engine::JobError{id, "/in", "e", std::nullopt, engine::JobStage{}, {}, {}, std::nullopt});
    }
  }
}

TEST_F(ObserverTest, TheLastCompletionOfARunWithSharedValuesIsReportedOnce) {
  analytics::ScopedRecordingEvents events;
  const std::string input = f.input("a.mp4");
  f.track("file_1", input);
  engine::engine_jobs_durations_mark_triggered(f.handler_->engine_state);
  engine::engine_jobs_durations_mark_started(f.handler_->engine_state, "file_1");
  engine::engine_jobs_durations_mark_finished(f.handler_->engine_state, "file_1");
  auto finished = [&] {
    std::size_t n = 0;
    for (const auto& e : events.events())
      n += std::holds_alternative<analytics::MediaFilesExecutionFinish>(e) ? 1 : 0;
    return n;
  };

  // Without shared values: no report.
  (void)engine::engine_jobs_insert(
      f.handler_->engine_state, "file_1",
      engine::JobCompleted{"file_1", input, engine::JobStage{"done", 0, 1, "video-a"}, std::nullopt,
                           5});
  const std::size_t before = emitted("media-handler-files");
  send(ExecutorEvent::JobSucceeded);
  ASSERT_TRUE(wait_until([&] { return emitted("media-handler-files") > before; }));
  f.wait_jobs_settled();
  EXPECT_EQ(finished(), 0u);

  (void)engine::engine_jobs_insert(
      f.handler_->engine_state, "file_1",
      engine::JobCompleted{"file_1", input, engine::JobStage{"done", 0, 1, "video-a"},
                           engine::JobSharedValues{input, std::vector<engine::OutputFileInfo>{}},
                           5});
  send(ExecutorEvent::JobSucceeded);
  ASSERT_TRUE(wait_until([&] { return finished() == 1; }));
}

TEST_F(ObserverTest, AFailedStartIsReportedAndShownOncePerCode) {
  frontend_events::ScopedRecordingRustErrors shown;
  f.concurrency(MediaType::gif, 1);
  f.track("file_1", f.input("a.gif"), MediaType::gif);
  (void)engine::engine_jobs_insert(f.handler_->engine_state, "file_1",
                                   engine::JobQueued{"file_1", "/in"});
  send(ExecutorEvent::JobFailed);
  ASSERT_TRUE(wait_until([&] { return shown.events().size() == 1; }));
  EXPECT_EQ(shown.events()[0].key, kObserverTriggerKey);
  EXPECT_EQ(shown.events()[0].details, kNoExtensionsForMediaTypeKey);
  EXPECT_TRUE(wait_until([&] {
    const auto keys = f.f_.reports.keys();
    return std::count(keys.begin(), keys.end(), kObserverTriggerKey) == 1;
  }));
}

TEST_F(ObserverTest, AFailingRunReportStillStartsTheNextFiles) {
  auto settings = std::make_shared<analytics::RecordingProcessingSettings>();
  settings->set_failing(true);
  analytics::install_processing_settings_source(settings);
  const std::string done = f.input("a.mp4");
  f.concurrency(MediaType::video, 2);
  f.track("file_1", done);
  (void)engine::engine_jobs_insert(
      f.handler_->engine_state, "file_1",
      engine::JobCompleted{"file_1", done, engine::JobStage{"done", 0, 1, "video-a"},
                           engine::JobSharedValues{done, std::vector<engine::OutputFileInfo>{}},
                           5});
  engine::engine_jobs_durations_mark_started(f.handler_->engine_state, "file_1");
  engine::engine_jobs_durations_mark_finished(f.handler_->engine_state, "file_1");
  send(ExecutorEvent::JobSucceeded);
  ASSERT_TRUE(wait_until([&] {
    const auto keys = f.f_.reports.keys();
    return std::count(keys.begin(), keys.end(), kTrackExecutionKey) >= 1;
  }));
  f.track("file_2", f.input("b.mp4"));
  send(ExecutorEvent::JobSucceeded);
  ASSERT_TRUE(wait_until([&] { return !f.traces_of("file_2", "JobStarted").empty(); }));
  f.wait_jobs_settled();
  analytics::install_processing_settings_source(nullptr);
}

// The handler's traces go through a writer that lingers far longer than any test waits for a
// commit, as the program's does while it gathers the traces of jobs still to come.
class ObserverBatchEndTest : public ObserverTest {
 protected:
  void SetUp() override {
    f.install(extension_record("video-a", MediaType::video, kVideoA));
    engine::TraceDatabase& traces = f.handler_->engine_state.database;
    traces.writer = engine::TraceWriter::start(traces.get_pool, {}, f.handler_->runtime->executor(),
                                               {.linger = std::chrono::hours(1)});
    observe_executor_events_spawn(f.handler_, std::move(f.notices_.receiver));
  }
  void finish(const std::string& id, const std::string& input) {
    (void)engine::engine_jobs_insert(
        f.handler_->engine_state, id,
        engine::JobCompleted{id, input, engine::JobStage{"done", 0, 1, "video-a"},
                             engine::JobSharedValues{input, std::vector<engine::OutputFileInfo>{}},
                             5});
  }
  void hand_over_trace(const std::string& id, const std::string& input) {
    std::vector<Result<engine::DebugTrace>> batch;
    batch.push_back(engine::debug_trace_new(
        input, id, "video-a",
        engine::event::ExtensionConsoleLog{engine::LogEntry{"log", {"last line"}}}));
    f.run(engine::debug_trace_insert(f.handler_->engine_state.database, std::move(batch)));
  }
};

// While a tracked job still runs, more traces are on their way and the writer goes on gathering;
// once the last job ended none are, and what it holds is committed rather than kept waiting.
TEST_F(ObserverBatchEndTest, TheLastJobsTracesAreCommittedOnceNoTrackedJobIsLeft) {
  const std::string first = f.input("a.mp4");
  const std::string second = f.input("b.mp4");
  f.track("file_1", first);
  f.track("file_2", second);
  finish("file_1", first);
  hand_over_trace("file_1", first);
  // Codes are handled one after the other: the first one's handling is over once the second's
  // emission, which shows the running job's progress, is seen.
  struct Step {
    ExecutorEvent code;
    engine::JobProgress progress;
  };
  for (const Step& step : {Step{ExecutorEvent::JobSucceeded, engine::JobProgressIndeterminate{}},
                           Step{ExecutorEvent::JobsChanged, engine::JobProgressDeterminate{50}}}) {
    (void)engine::engine_jobs_insert(f.handler_->engine_state, "file_2",
                                     engine::JobRunning{"file_2", second, step.progress,
                                                        engine::JobStage{"run", 0, 1, "video-a"}});
    const std::size_t before = emitted("media-handler-files");
    send(step.code);
    ASSERT_TRUE(wait_until([&] { return emitted("media-handler-files") > before; }));
  }
  EXPECT_TRUE(f.trace_rows("file_1").empty());

  finish("file_2", second);
  hand_over_trace("file_2", second);
  send(ExecutorEvent::JobSucceeded);
  EXPECT_TRUE(wait_until([&] { return f.trace_rows("file_2").size() == 1; }));
  EXPECT_EQ(f.trace_rows("file_1").size(), 1u);
}

TEST(ObserverChannelTest, TheTaskEndsWhenTheChannelCloses) {
  HandlerFixture h;
  auto channel = engine::engine_notifier_channel();
  channel.notifier = engine::EngineNotifier();
  std::weak_ptr<const Handler> weak = h.handler_;
  h.run(observe_executor_events(weak, std::move(channel.receiver)));
  SUCCEED();
}

}  // namespace
}  // namespace tw::features::mf::testing::observer_test
