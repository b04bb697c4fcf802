/*
 * Drives the three commands by name through a built application, the real command table and a
 * two-thread runtime, so argument reading and dispatch are tested along with the command bodies.
 * Sent events land in a recorder instead of leaving the process, and a manual clock supplies the
 * checkpoint times. The checkpoint registry, its clock and the async runtime are process-wide, so
 * the fixture sets them before each test and puts them back afterwards.
 */
#include "features/analytics/commands.h"

#include <gtest/gtest.h>

#include <future>
#include <optional>

#include "commands/command.h"
#include "commands/command_table.h"
#include "features/analytics/media_events.h"
#include "features/analytics/report.h"
#include "lib/runtime/runtime.h"
#include "lib/startup_checkpoints.h"
#include "platform/shell/shell_testing.h"
#include "platform/shell/test_support.h"
#include "support/log_capture.h"
#include "utils/clock.h"

namespace tw::features::analytics {
namespace {

namespace shell = platform::shell;
using nlohmann::json;

// The program's command table behind a running application's IPC, as the front end calls it.
class AnalyticsCommandsTest : public ::testing::Test {
 protected:
  // The order matters. The registry and clock are replaced before anything can record, and the
  // runtime is installed before the application is built. The dispatcher has to exist before the
  // application does, so it receives the still empty binding, which is bound to the application
  // once `build` returns.
  AnalyticsCommandsTest() {
    lib::reset_startup_checkpoint_registry_for_tests();
    lib::set_startup_checkpoint_clock_for_tests(clock_);
    shell::set_async_runtime(rt_);
    shell::Builder b;
    b.invoke_handler(
        commands::make_command_dispatcher(commands::build_command_registry(), binding_));
    app_ = *b.build(shell::testing::test_context());
    binding_->bind(app_);
    running_.emplace(app_);
    EXPECT_TRUE(app_->create_window({.label = "main"}));
  }
  // Undoes the constructor: the running state ends before the application is released, and only
  // then do the runtime, clock and registry lose their test values, so nothing carries over into
  // the next test.
  ~AnalyticsCommandsTest() override {
    running_.reset();
    app_.reset();
    shell::reset_async_runtime_for_tests();
    lib::set_startup_checkpoint_clock_for_tests(nullptr);
    lib::reset_startup_checkpoint_registry_for_tests();
  }

  // Calls as the window labelled "main", which the constructor created. The wait is bounded at ten
  // seconds so that a command that never finishes is recorded as a failure.
  Result<json> call(std::string command, json args = json::object()) {
    auto f = app_->invoke("main", std::move(command), std::move(args));
    EXPECT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    return f.get();
  }
  // Keeps only the checkpoint events, in the order they were recorded, so other event kinds cannot
  // disturb the counts.
  std::vector<StartupCheckpoints> reported() const {
    std::vector<StartupCheckpoints> out;
    for (const auto& e : events_.events())
      if (const auto* c = std::get_if<StartupCheckpoints>(&e)) out.push_back(*c);
    return out;
  }
  // Narrowed to 64 bits for the clock; tests write their times as offsets from this value.
  std::int64_t start() const { return static_cast<std::int64_t>(lib::process_start_millis()); }

  shell::testing::TempXdg xdg_;
  // Starts exactly at the process start, so a checkpoint recorded before the clock is moved would
  // read 0.
  std::shared_ptr<ManualClock> clock_ =
      std::make_shared<ManualClock>(static_cast<std::int64_t>(lib::process_start_millis()));
  // Members are destroyed in reverse order, so the runtime declared below goes before this
  // recorder and the clock.
  ScopedRecordingEvents events_;
  runtime::Runtime rt_{{.worker_threads = 2}};
  std::shared_ptr<commands::AppBinding> binding_ = std::make_shared<commands::AppBinding>();
  std::shared_ptr<shell::App> app_;
  std::optional<shell::RunningApp> running_;
};

TEST_F(AnalyticsCommandsTest, TheReportSendsEveryCheckpointOnceUnderItsName) {
  ASSERT_TRUE(lib::create_startup_checkpoint_registry());
  clock_->set_unix_millis(start() + 40);
  // Recorded directly, as native code does, so it keeps its bare name; the two sent through the
  // command gain the prefix.
  lib::record_startup_checkpoint("app-setup-before-service-locator");
  clock_->set_unix_millis(start() + 700);
  EXPECT_EQ(*call("analytics_record_startup_checkpoint", {{"checkpoint", "html-head-load"}}),
            json());
  clock_->set_unix_millis(start() + 900);
  EXPECT_EQ(*call("analytics_record_startup_checkpoint", {{"checkpoint", "index-before-render"}}),
            json());
  EXPECT_EQ(*call("analytics_report_startup"), json());

  const auto sent = reported();
  ASSERT_EQ(sent.size(), 1u);
  // "entrypoint" holds the absolute start time in Unix milliseconds, while the others are
  // distances from it: a clock at start + 700 gives 700.
  EXPECT_EQ(sent[0].checkpoints,
            (std::map<std::string, __int128>{{"entrypoint", start()},
                                             {"app-setup-before-service-locator", 40},
                                             {"frontend-html-head-load", 700},
                                             {"frontend-index-before-render", 900}}));
}

// Covers the registry's edge cases through the commands: a repeated name, an empty name, a clock
// set back before the start, and checkpoints or reports that arrive after the first report.
TEST_F(AnalyticsCommandsTest, CheckpointsFollowTheClockAndNothingFollowsTheReport) {
  ASSERT_TRUE(lib::create_startup_checkpoint_registry());
  struct Case {
    const char* checkpoint;
    std::int64_t at;  // milliseconds from the start
  };
  // "mounted" comes twice, at 100 and 1100, and the later time replaces the earlier one. The empty
  // name leaves just the prefix as its key, and -5000 is kept negative, not clamped to 0.
  for (const Case& c :
       {Case{"mounted", 100}, Case{"mounted", 1100}, Case{"", 5}, Case{"set-back", -5000}}) {
    clock_->set_unix_millis(start() + c.at);
    EXPECT_EQ(*call("analytics_record_startup_checkpoint", {{"checkpoint", c.checkpoint}}), json());
  }
  EXPECT_EQ(*call("analytics_report_startup"), json());
  // Recording after the report still answers normally, but the checkpoint is dropped and the next
  // report has nothing to send.
  EXPECT_EQ(*call("analytics_record_startup_checkpoint", {{"checkpoint", "late"}}), json());
  EXPECT_EQ(*call("analytics_report_startup"), json());

  const auto sent = reported();
  ASSERT_EQ(sent.size(), 1u) << "a second report sends nothing";
  EXPECT_EQ(sent[0].checkpoints, (std::map<std::string, __int128>{{"entrypoint", start()},
                                                                  {"frontend-mounted", 1100},
                                                                  {"frontend-", 5},
                                                                  {"frontend-set-back", -5000}}));
  // Passes the range check, then takes the signed branch of the 128-bit writer.
  EXPECT_EQ((*serialize_event(sent[0]))["checkpoints"]["frontend-set-back"], -5000)
      << "written as a negative integer";
}

// Separates two kinds of bad input: text that is not an event is accepted and dropped, whereas
// arguments of the wrong shape are refused with an error.
TEST_F(AnalyticsCommandsTest, TheFrontEndsEventsAreTrackedWhenTheyRead) {
  ScopedRecordingReports reports;
  tw::testing::LogCapture log;
  // One text that is not JSON, one with an unknown tag, and one valid event followed by extra
  // text.
  for (const char* unreadable :
       {"not json", R"({"_type":"NoSuchEvent"})", R"({"_type":"AppClose"} and more)"}) {
    SCOPED_TRACE(unreadable);
    EXPECT_EQ(*call("analytics_track_event", {{"event", unreadable}}), json());
  }
  EXPECT_TRUE(events_.events().empty());
  EXPECT_TRUE(reports.keys().empty());
  for (const char* trace : {kTrackEventDeserializationKey, "NoSuchEvent", "not json"})
    EXPECT_EQ(log.text().find(trace), std::string::npos) << "an unreadable event leaves no line";

  // The event must arrive as a string holding JSON. An object in its place, or no `event` at all,
  // is refused while the arguments are being read.
  for (const json& args : {json{{"event", {{"_type", "AppClose"}}}}, json::object()}) {
    auto refused = call("analytics_track_event", args);
    ASSERT_FALSE(refused) << args.dump();
    EXPECT_TRUE(refused.error().message().starts_with(
        "invalid args `event` for command `analytics_track_event`: "))
        << refused.error().message();
  }

  const std::string report =
      R"({"_type":"NonFatalError","message":"ui failed","thread_name":"frontend",)"
      R"("error_message":"x is undefined","causes":["x is undefined"]})";
  EXPECT_EQ(*call("analytics_track_event", {{"event", report}}), json());
  const auto events = events_.events();
  // A count of one also shows that none of the unreadable or refused calls above was tracked.
  ASSERT_EQ(events.size(), 1u);
  const auto& tracked = std::get<NonFatalError>(events[0]);
  EXPECT_EQ(tracked.message, "ui failed");
  EXPECT_EQ(tracked.error_message, "x is undefined");
}

}  // namespace
}  // namespace tw::features::analytics
