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
