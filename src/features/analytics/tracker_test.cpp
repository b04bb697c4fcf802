/*
 * Drives the tracker end to end: events and reports go through the installed routes to the
 * runtime, and a loopback server records what the client posts. The routes and the shell's runtime
 * are process-wide, so the fixture sets them up and clears them around each test. A test must
 * register the client itself, because until then events are dropped. Arrivals are awaited by
 * polling, absences by a fixed pause.
 */
#include "features/analytics/tracker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "features/analytics/client_send.h"
#include "features/analytics/media_events.h"
#include "features/analytics/posthog/test_support.h"
#include "service/posthog/test_support.h"
#include "support/content_server.h"
#include "support/log_capture.h"
#include "support/wait_until.h"
#include "utils/backtrace.h"
#include "utils/thread_name.h"

namespace tw::features::analytics {
namespace tracker_test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using posthog::testing::kTestApiKey;

constexpr char kPath[] = "/i/v0/e/";

using service::posthog::testing::gunzip;

class TrackerTest : public posthog::testing::PosthogTest {
 protected:
  TrackerTest() {
    platform::shell::reset_async_runtime_for_tests();
    platform::shell::set_async_runtime(rt);
    settings.store_manifest();  // the default filter, which holds back none of the events here
    server.serve(kPath, {.body = "ok"});
    api_url = server.url(kPath);
    client = new_client(store);
    install_analytics_tracker(*app);
  }
  // Clears the routes before the runtime setting, so nothing tracked after this test goes through
  // its routes.
  ~TrackerTest() override {
    install_event_route(nullptr);
    install_report_route(nullptr);
    platform::shell::reset_async_runtime_for_tests();
  }
  // Registers a copy of the fixture's client. Tests that replace the client or its gate clock do
  // so before calling this.
  void register_client() { app->manage(std::make_shared<client::AnalyticsClient>(client)); }
  std::vector<json> bodies() const {
    std::vector<json> out;
    for (const auto& r : server.requests_for(kPath))
      out.push_back(json::parse(gunzip(r.body)));
    return out;
  }
  // The tracker's tasks have no end anyone can await: a check that nothing came waits this long.
  static void settle() { std::this_thread::sleep_for(300ms); }

  tw::testing::ContentServer server;
};

TEST_F(TrackerTest, AnEventBeforeTheClientIsRegisteredIsDropped) {
  ScopedRecordingReports reports;
  analytics_track_event_in_background(app, AppLaunch{});
  settle();
  EXPECT_TRUE(server.requests_for(kPath).empty());
  EXPECT_TRUE(reports.keys().empty());

  register_client();
  analytics_track_event_in_background(app, AppClose{});
  // Exactly one body, the later event: the earlier one was dropped, not queued until a client
  // appeared.
  ASSERT_TRUE(tw::testing::wait_until([&] { return bodies().size() == 1; }));
  EXPECT_EQ(bodies()[0]["event"], "desktop.shell.close");
}

TEST_F(TrackerTest, FailedSendsCauseNoFurtherEventOrReport) {
  // Without a recording sink a report would go out as one more body.
  auto gate_clock = std::make_shared<ratelimit::ManualMonotonicClock>();
  // This clock is never advanced, so the gate cannot refill during the test: of 23 events, 20 pass
  // and 3 are refused.
  client.set_gate_clock(gate_clock);
  register_client();
  // Past the primary burst of twenty in one instant: refused by the rate gate.
  for (int i = 0; i < 23; ++i)
    analytics_track_event_in_background(app, StartupCheckpoints{{{"c" + std::to_string(i), i}}});
  ASSERT_TRUE(tw::testing::wait_until([&] { return bodies().size() == 20; }));
  // A filter that does not compile.
  settings.store_manifest(remote_config_manifest::testing::manifest_text(
      {{"analytics_client_filters", R"({disallow_analytics_regex: "["})"}}));
  analytics_track_event_in_background(app, BootstrapError{.stage = "filtered"});
  settle();
  const auto sent = bodies();
  // Still 20: the three refusals and the filter failure added nothing. A report sent on their
  // account would have arrived as "$exception" and failed the name check below as well.
  EXPECT_EQ(sent.size(), 20u);
  for (const auto& body : sent)
    EXPECT_EQ(body["event"], "desktop.shell.startup.checkpoints");
}

TEST_F(TrackerTest, AClosedPortCausesNoReport) {
  ScopedRecordingReports reports;
  {
    tw::testing::ContentServer gone;
    // Only the address is kept. The server ends with this block, so later connections to its port
    // are refused.
    api_url = gone.url(kPath);
  }  // its port is closed now
  // The fixture's client was built with the old address, so a new one is needed to pick up the
  // closed port.
  client = new_client(store);
  register_client();
  analytics_track_event_in_background(app, AppLaunch{});
  // A deliberate report proves that the recorder is listening; its key must be the only one, with
  // none from the failed send.
  report_non_fatal_error("recorded-step-failed");
  settle();
  EXPECT_EQ(reports.keys(), std::vector<std::string>{"recorded-step-failed"});
}

TEST_F(TrackerTest, ASlowServiceNeverDelaysTheCaller) {
  register_client();
  // The reply takes 5 s while the caller is allowed 50 ms, so waiting for the send on the calling
  // thread would fail the check.
  server.serve(kPath, {.body = "ok", .delay = 5s});
  const auto start = std::chrono::steady_clock::now();
  analytics_track_event_in_background(app, AppLaunch{});
  EXPECT_LT(std::chrono::steady_clock::now() - start, 50ms);
  // Shows that the quick return was not simply a dropped event.
  ASSERT_TRUE(tw::testing::wait_until([&] { return !server.requests_for(kPath).empty(); }));
}

TEST_F(TrackerTest, ReportsAreBuiltOnTheFailingThreadAndLeaveAsExceptions) {
  const Error chained = Error("root").context("mid").context("outer");
  struct Case {
    const char* name;
    std::function<Event()> make;
    std::vector<std::string> causes;
    const char* thread;
    std::optional<json> payload;
  };
  const Case cases[] = {
      {"main thread",
       [&] { return new_non_fatal_error_event("a-key", chained); },
       {"outer", "mid", "root"},
       "main",
       std::nullopt},
      {"payload twin",
       [&] {
         return new_non_fatal_error_event_with_payload("a-key", chained, json{{"n", 1}});
       },
       {"outer", "mid", "root"},
       "main",
       json{{"n", 1}}},
  };
  set_current_thread_name("main", false);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // With capture off the errors carry no stack, which the stacktrace check below relies on.
    ScopedBacktraceCapture off(false);
    const auto error = std::get<NonFatalError>(c.make());
    EXPECT_EQ(error.message, "a-key");
    EXPECT_EQ(error.causes, c.causes);
    EXPECT_EQ(error.thread_name, c.thread);
    EXPECT_EQ(error.payload, c.payload);
    EXPECT_FALSE(error.stacktrace);
    EXPECT_FALSE(error.error_message || error.errorMessage || error.error_debug);
  }
  // Builds the event on a new thread, named only when a name is given, and hands it back after the
  // join, so the result shows which thread's name was taken.
  auto on_thread = [](std::optional<std::string> name) {
    NonFatalError made;
    std::thread t([&] {
      if (name) set_current_thread_name(*name);
      made = std::get<NonFatalError>(
          new_non_fatal_error_event("k", Error("open /home/ann/a.mp4 failed")));
    });
    t.join();
    return made;
  };
  EXPECT_EQ(on_thread(std::nullopt).thread_name, "_unknown");
  EXPECT_EQ(on_thread("analytics-panic-hook-thread").thread_name, "analytics-panic-hook-thread");
  EXPECT_EQ(on_thread(std::nullopt).causes, std::vector<std::string>{"open /home/ann/a.mp4 failed"})
      << "nothing is scrubbed before mapping";

  // Through the default sink: the log line, then the service.
  register_client();
  tw::testing::LogCapture log;
  // No recording sink is installed here, so the report takes the default path and then the
  // tracker's route.
  report_non_fatal_error("kv-store-step-failed",
                         Error("open /home/ann/a.mp4 failed").context("kv-store-step-failed"));
  ASSERT_TRUE(tw::testing::wait_until([&] { return bodies().size() == 1; }));
  const json exception = bodies()[0]["properties"]["$exception_list"].at(0);
  EXPECT_EQ(bodies()[0]["event"], "$exception");
  EXPECT_EQ(exception["type"], "kv-store-step-failed");
  // The causes are joined by a newline, outermost first, and the directory part of the path is
  // gone. The event built above from the same text still had the full path, so scrubbing happens
  // during mapping.
  EXPECT_EQ(exception["value"], "kv-store-step-failed\nopen file.mp4 failed");
  EXPECT_NE(log.text().find("non-fatal error kv-store-step-failed"), std::string::npos);
}

TEST_F(TrackerTest, TheKeyReachesNoLogLineAndOnlyTheTopOfABody) {
  tw::testing::LogCapture log;
  register_client();
  analytics_track_event_in_background(app, AppLaunch{});
  report_non_fatal_error("some-step-failed");
  analytics_track_event_in_background(app, BootstrapError{.stage = "critical"});
  // Three bodies are expected: the launch event, the report as an exception and the bootstrap
  // error. On a timeout the lambda lists the event names that did arrive.
  ASSERT_TRUE(tw::testing::wait_until([&] { return bodies().size() == 3; }, 3s)) << [&] {
    std::string names;
    for (const auto& b : bodies())
      names += b.value("event", "?") + " ";
    return names;
  }();
  for (const auto& body : bodies()) {
    // Works on a copy: once the top-level key is removed, searching the dumped text finds a leak
    // at any depth.
    json rest = body;
    EXPECT_EQ(rest["api_key"], kTestApiKey);
    rest.erase("api_key");
    EXPECT_EQ(rest.dump().find(kTestApiKey), std::string::npos) << rest.dump();
  }
  EXPECT_EQ(log.text().find(kTestApiKey), std::string::npos) << log.text();
}

}  // namespace
}  // namespace tracker_test
}  // namespace tw::features::analytics
