// The keep-awake runtime over the recording power requests: the states and switch rows that
// acquire and release the request and the platform failures on the way, calls from a second
// thread during the consumer's, the observer's payload handling and its order under a long run
// of alternating states.
#include "features/usersettings/prevent_app_sleep.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "features/analytics/report.h"
#include "features/usersettings/service.h"
#include "features/usersettings/test_support.h"
#include "lib/runtime/block_on.h"
#include "lib/runtime/runtime.h"
#include "platform/shell/shell_testing.h"
#include "support/wait_until.h"

namespace tw::features::usersettings::prevent_app_sleep {
namespace {

namespace shell = platform::shell;
namespace power = platform::power;
namespace ps = common::processing_status;
using Json = nlohmann::json;
using Kind = power::PowerCallKind;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using State = common::MediaFilesProcessingStatus;

State idle() {
  return ps::Idle{};
}
State processing() {
  // The fields keep their defaults, since the classification looks only at which alternative is
  // held.
  return ps::Processing{};
}
State completed(bool all_shared) {
  ps::Completed c;
  c.all_shared_values = all_shared;
  return c;
}
// The payload as the media-file handler emits it: the state's JSON text inside a JSON string.
Json payload(const State& state) {
  // Builds a JSON string value from the text rather than parsing it; the listener refuses a
  // payload that is an object.
  return Json(wire::write_json(state));
}

// Drives the apply and the consumer directly, with no application: power calls land in a recorder,
// and the switch is a row in the fixture's store.
class PreventAppSleepTest : public ::testing::Test {
 protected:
  PreventAppSleepTest() { shell::set_async_runtime(rt_); }
  ~PreventAppSleepTest() override { shell::reset_async_runtime_for_tests(); }

  // The switch row as a JSON text; none: no row.
  void row(const std::optional<std::string>& text) { f_.set(kPreventAppSleepEnabledKey, text); }

  // Runs the consumer over `states` to its end.
  void consume(const PreventAppSleepRuntime& runtime, const std::vector<State>& states) {
    auto [tx, rx] = make_unbounded_channel<State>();
    for (const State& s : states)
      tx.try_send(s);
    // Drops the only sender. Without this the consumer would wait for another state and `block_on`
    // would not return.
    tx = {};
    runtime::block_on(rt_.executor(), prevent_app_sleep_update_from_status(
                                          runtime, std::move(rx), rt_.blocking_executor()));
  }

  // The kinds of the recorded calls in call order. A call that was told to fail is listed too.
  std::vector<Kind> kinds() const {
    std::vector<Kind> out;
    for (const auto& c : power_->calls())
      out.push_back(c.kind);
    return out;
  }

  testing::SettingsFixture f_;
  runtime::Runtime rt_{{.worker_threads = 2}};
  std::shared_ptr<power::RecordingPowerRequests> power_ =
      std::make_shared<power::RecordingPowerRequests>();
  // Declared last because it is built from the store and `power_` above. The empty application
  // pointer is enough here, since neither the apply nor the consumer asks for the application.
  PreventAppSleepRuntime runtime_{{}, f_.store, power_};
};

TEST(PreventAppSleepActivityTest, OnlyACompletedBatchWhoseFilesAllSharedValuesCountsAsCompleted) {
  EXPECT_EQ(prevent_app_sleep_activity_from_status(idle()), ProcessingActivity::Idle);
  EXPECT_EQ(prevent_app_sleep_activity_from_status(processing()), ProcessingActivity::Processing);
  // The one case where the alternative and the activity differ: completed, but still treated as
  // work in progress.
  EXPECT_EQ(prevent_app_sleep_activity_from_status(completed(false)),
            ProcessingActivity::Processing);
  EXPECT_EQ(prevent_app_sleep_activity_from_status(completed(true)), ProcessingActivity::Completed);
}

TEST_F(PreventAppSleepTest, TheSwitchReadsOnOnlyForAStoredTrue) {
  // Valid JSON of the wrong type, such as 7 or a string, reads off just like a missing row; 1 is
  // not taken as true.
  for (const auto& [text, on] :
       std::vector<std::pair<std::optional<std::string>, bool>>{{std::nullopt, false},
                                                                {"false", false},
                                                                {"true", true},
                                                                {"\"yes\"", false},
                                                                {"7", false},
                                                                {"1", false}}) {
    row(text);
    EXPECT_EQ(f_.run(storage::usersettings_get_prevent_app_sleep_enabled(f_.store)), on)
        << text.value_or("(no row)");
  }
  // A failing store reads off as well.
  testing::SettingsFixture broken(testing::SettingsFixture::kWithoutTable);
  // The read yields a plain bool, so a store without its table shows up as off and not as an
  // error.
  EXPECT_FALSE(broken.run(storage::usersettings_get_prevent_app_sleep_enabled(broken.store)));
}

// One state given to the consumer, with the switch row at that moment and, when set, a failure
// of the next platform call of that kind.
struct Step {
  // Written before the state is consumed; an empty value means no row.
  std::optional<std::string> row;
  State state;
  std::optional<Kind> fails = std::nullopt;
};

// One run of steps on a single runtime. `calls` is the whole platform sequence over all steps,
// while `held` describes the end only.
struct Case {
  const char* name;
  std::vector<Step> steps;
  std::vector<Kind> calls;
  bool held;
  // The reports under the update key, each by its first cause.
  std::vector<std::string> reported = {};
};

// Each row checks the full call sequence, so an extra or missing platform call fails it. In the
// failed-clear row, processing gives create and set, idle gives a clear that is refused and puts
// the guard back, and the completed batch gives a second clear and the close: five calls and one
// report.
TEST_F(PreventAppSleepTest, StatesAndSwitchRowsAcquireAndReleaseOneRequest) {
  const std::string on = "true";
  const Case cases[] = {
      {"switch off", {{"false", processing()}}, {}, false},
      {"no row", {{std::nullopt, processing()}}, {}, false},
      {"a batch that completes with all values shared",
       {{on, idle()}, {on, processing()}, {on, processing()}, {on, completed(true)}},
       {Kind::kCreate, Kind::kSet, Kind::kClear, Kind::kClose},
       false},
      {"a batch completed without all values shared keeps it until idle",
       {{on, processing()}, {on, completed(false)}},
       {Kind::kCreate, Kind::kSet},
       true},
      {"then idle releases",
       {{on, processing()}, {on, completed(false)}, {on, idle()}},
       {Kind::kCreate, Kind::kSet, Kind::kClear, Kind::kClose},
       false},
      {"a failed set closes the request, and the next processing creates again",
       {{on, processing(), Kind::kSet}, {on, processing()}},
       {Kind::kCreate, Kind::kSet, Kind::kClose, Kind::kCreate, Kind::kSet},
       true,
       {kSetSystemRequiredKey}},
      {"a failed create holds nothing",
       {{on, processing(), Kind::kCreate}},
       {Kind::kCreate},
       false,
       {kCreatePowerRequestKey}},
      {"a failed clear keeps it, and the next release tries again",
       {{on, processing()}, {on, idle(), Kind::kClear}, {on, completed(true)}},
       {Kind::kCreate, Kind::kSet, Kind::kClear, Kind::kClear, Kind::kClose},
       false,
       {kClearSystemRequiredKey}},
      {"a row holding \"yes\" reads off and releases",
       {{on, processing()}, {"\"yes\"", processing()}},
       {Kind::kCreate, Kind::kSet, Kind::kClear, Kind::kClose},
       false},
      {"a row holding 7 reads off and releases",
       {{on, processing()}, {"7", processing()}},
       {Kind::kCreate, Kind::kSet, Kind::kClear, Kind::kClose},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new recorder for each case, put into the member because `kinds()` reads it from there.
    power_ = std::make_shared<power::RecordingPowerRequests>();
    // Lives until the end of the iteration, so a request still held is disposed of after the
    // checks and its clear and close do not appear in `calls`.
    const PreventAppSleepRuntime runtime({}, f_.store, power_);
    analytics::ScopedRecordingReports reports;
    for (const Step& step : c.steps) {
      row(step.row);
      // Armed before the state is consumed, so it hits the first call of that kind made in this
      // step.
      if (step.fails) power_->fail_next(*step.fails, "refused");
      // A separate consumer per step lets the row change between states. The request survives from
      // one consumer to the next because the runtime's shared state holds it.
      consume(runtime, {step.state});
    }
    EXPECT_THAT(kinds(), ElementsAreArray(c.calls));
    EXPECT_EQ(runtime.holds_request(), c.held);
    // Checked apart from `holds_request()`, so that the recorder's view and the runtime's must
    // agree: one request if held, none otherwise.
    EXPECT_EQ(power_->in_force().size(), c.held ? 1u : 0u);
    EXPECT_EQ(power_->open().size(), c.held ? 1u : 0u);
    std::vector<std::string> reported;
    // The outermost cause is the key of the step that failed and the innermost is the platform's
    // text; the report itself is filed under the update key.
    for (const auto& r : reports.reports()) {
      EXPECT_EQ(r.key, kObserverUpdateErrorKey);
      EXPECT_EQ(r.causes.back(), "refused");
      reported.push_back(r.causes.front());
    }
    EXPECT_EQ(reported, c.reported);
    for (const auto& call : power_->calls())
      if (call.kind == Kind::kCreate) {
        EXPECT_EQ(call.reason, "Tarnwhistle is processing media");
      }
  }
}

TEST_F(PreventAppSleepTest, AFailedClearKeepsTheSameRequestHeld) {
  ASSERT_TRUE(prevent_app_sleep_apply(runtime_, true, ProcessingActivity::Processing));
  // Remembered so the check after the failed clear can tell that the same request is kept and not
  // a new one.
  const auto handle = power_->open().at(0);
  power_->fail_next(Kind::kClear, "busy");
  auto r = prevent_app_sleep_apply(runtime_, true, ProcessingActivity::Idle);
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().chain(), ElementsAre(kClearSystemRequiredKey, "busy"));
  EXPECT_THAT(power_->in_force(), ElementsAre(handle));
  // Processing with the switch off also takes the release path, and this second clear is not
  // refused, so the request is closed.
  ASSERT_TRUE(prevent_app_sleep_apply(runtime_, false, ProcessingActivity::Processing));
  EXPECT_TRUE(power_->open().empty());
}

TEST_F(PreventAppSleepTest, TheLastCopyToGoDisposesOfAHeldRequest) {
  {
    const PreventAppSleepRuntime runtime({}, f_.store, power_);
    // Both share one state, so a request acquired through the copy belongs to the original as
    // well. When the copy goes first nothing is released; when the original follows, the shared
    // state dies and its guard clears and closes.
    const PreventAppSleepRuntime copy = runtime;
    ASSERT_TRUE(prevent_app_sleep_apply(copy, true, ProcessingActivity::Processing));
  }
  EXPECT_THAT(kinds(), ElementsAre(Kind::kCreate, Kind::kSet, Kind::kClear, Kind::kClose));
  EXPECT_TRUE(power_->open().empty());
}

TEST_F(PreventAppSleepTest, AnApplyFromASecondThreadNeverInterleavesWithTheConsumers) {
  row("true");
  // Makes each platform call last longer, so that calls not kept apart by the operation lock would
  // be likely to overlap.
  power_->set_call_delay(std::chrono::microseconds(200));
  std::vector<State> states;
  for (int i = 0; i < 200; ++i)
    states.push_back(i % 2 ? idle() : processing());
  std::thread other([&] {
    for (int i = 0; i < 200; ++i) {
      // The opposite phase to the consumer's states: at index 0 this thread asks for idle while
      // the consumer's list starts with processing.
      const auto activity = i % 2 ? ProcessingActivity::Processing : ProcessingActivity::Idle;
      EXPECT_TRUE(prevent_app_sleep_apply(runtime_, true, activity));
    }
  });
  consume(runtime_, states);
  // Joined before the recorder is checked, so neither side is still making calls.
  other.join();
  EXPECT_FALSE(power_->overlapped());
  EXPECT_EQ(power_->most_open(), 1u);
  // One create, set, clear and close make four calls; more than four shows that the request was
  // acquired more than once.
  EXPECT_GT(power_->calls().size(), 4u);
}

// The observer over a real application's events.
class PreventAppSleepObserverTest : public PreventAppSleepTest {
 protected:
  PreventAppSleepObserverTest() {
    app_ = *shell::Builder().build(shell::testing::test_context());
    // Replaces the runtime without an application that the base class built. The observer gets a
    // copy, and `holds_request()` on the member still sees its requests because the two share
    // their state.
    runtime_ = PreventAppSleepRuntime(app_, f_.store, power_);
    prevent_app_sleep_observe_combined_state(runtime_);
  }
  // Runs before the base destructor, so the test lets go of the application while the async
  // runtime is still set.
  ~PreventAppSleepObserverTest() override { app_.reset(); }

  void emit(Json p) { ASSERT_TRUE(app_->emit(common::kCombinedAllEvent, std::move(p))); }
  // Emits a processing state with the switch on and waits until it is applied: every state
  // emitted before it has been handled by then.
  void settle() {
    // Written before the event, since the consumer reads the switch only once it has the state.
    row("true");
    emit(payload(processing()));
    ASSERT_TRUE(tw::testing::wait_until([&] { return runtime_.holds_request(); }));
  }

  std::shared_ptr<shell::App> app_;
};

TEST_F(PreventAppSleepObserverTest, PayloadsWithoutAStateChangeNothingAndReportNothing) {
  analytics::ScopedRecordingReports reports;
  emit(Json(""));
  emit(Json("{}"));
  settle();
  // The one create and set come from the state that `settle` emits; the two payloads before it
  // reached neither the consumer nor the platform.
  EXPECT_THAT(kinds(), ElementsAre(Kind::kCreate, Kind::kSet));
  EXPECT_TRUE(reports.reports().empty());
}

TEST_F(PreventAppSleepObserverTest, PayloadsThatDoNotReadAreReportedOnceAndIgnored) {
  analytics::ScopedRecordingReports reports;
  // Fails on its kind, before any text is parsed. The next payload is a string as required, but
  // its text names a state type that does not exist.
  emit(Json::object());
  emit(Json(R"({"type":"busy"})"));
  settle();
  const auto seen = reports.reports();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].key, kObserverParseErrorKey);
  EXPECT_THAT(seen[0].causes, ElementsAre("payload-is-not-string"));
  EXPECT_EQ(seen[1].key, kObserverParseErrorKey);
  EXPECT_EQ(seen[1].causes.front(), "json-parse-failed");
  // The outer cause says that parsing failed and the innermost names the variant that was not
  // recognised.
  EXPECT_THAT(seen[1].causes.back(), ::testing::StartsWith("unknown variant `busy`"));
  EXPECT_THAT(kinds(), ElementsAre(Kind::kCreate, Kind::kSet));
}

TEST_F(PreventAppSleepObserverTest, AFailedApplyIsReportedAsAnUpdateError) {
  analytics::ScopedRecordingReports reports;
  row("true");
  power_->fail_next(Kind::kSet, "denied");
  emit(payload(processing()));
  // Waits for the report and not for a held request, because a refused set leaves nothing held.
  ASSERT_TRUE(tw::testing::wait_until([&] { return !reports.reports().empty(); }));
  const auto seen = reports.reports();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].key, kObserverUpdateErrorKey);
  EXPECT_THAT(seen[0].causes, ElementsAre(kSetSystemRequiredKey, "denied"));
  // The created request was closed on the failure path and no guard was stored.
  EXPECT_FALSE(runtime_.holds_request());
}

TEST_F(PreventAppSleepObserverTest, AlternatingStatesAreAppliedInTheirOrder) {
  row("true");
  power_->set_call_delay(std::chrono::microseconds(100));
  // Even indexes are processing and odd ones completed with all values shared, so the last, 999,
  // releases. That gives 500 pairs of four calls each, or 2000. Two states of the same sort in a
  // row would add no calls for the second, so a swapped or lost state would leave the total short.
  for (int i = 0; i < 1000; ++i)
    emit(payload(i % 2 ? completed(true) : processing()));
  // Each processing creates and sets, each completed clears and closes.
  ASSERT_TRUE(tw::testing::wait_until([&] { return power_->calls().size() == 2000; },
                                      std::chrono::seconds(60)));
  EXPECT_FALSE(runtime_.holds_request());
  EXPECT_TRUE(power_->open().empty());
  // Whether a set is in force at this point of the recorded sequence; each set must find it false,
  // and each clear resets it.
  bool set = false;
  for (const auto& call : power_->calls()) {
    if (call.kind == Kind::kSet) {
      EXPECT_FALSE(set) << "two sets without a clear between them";
      set = true;
    }
    if (call.kind == Kind::kClear) set = false;
  }
}

TEST(PreventAppSleepServiceTest, TheProgramsServiceListensToTheCombinedStateOnce) {
  testing::SettingsFixture f;
  runtime::Runtime rt{{.worker_threads = 1}};
  shell::set_async_runtime(rt);
  {
    auto app = *shell::Builder().build(shell::testing::test_context());
    app->manage(std::make_shared<storage::Storage>(f.store));
    app->manage(std::make_shared<toggle_main_window_always_on_top_shortcut::RuntimeState>());
    app->manage(std::make_shared<show_popover_shortcut::RuntimeState>());
    app->manage(std::make_shared<show_main_window_shortcut::RuntimeState>());
    auto power = std::make_shared<power::RecordingPowerRequests>();
    const auto service = service::usersettings_service_new(app, power);
    // Building the service alone has to register the listener, and a second registration would
    // queue each state twice.
    EXPECT_EQ(app->listener_count(common::kCombinedAllEvent), 1u);
    // Compares addresses: the service's runtime must use the very object passed in, not one it
    // made for itself.
    EXPECT_EQ(&service.prevent_app_sleep().power(), power.get());
  }
  // Comes after the inner scope, so the service and the application are gone before the async
  // runtime is reset.
  shell::reset_async_runtime_for_tests();
}

}  // namespace
}  // namespace tw::features::usersettings::prevent_app_sleep
