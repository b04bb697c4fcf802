/*
 * Exercises the panic hook end to end: panics raised on various threads pass through a recording
 * previous hook, the analytics hook and its reader thread, and arrive in a recording sink. The
 * hook lives as long as the process, so each fixture resets the shared previous hook and points
 * the reader at its own application and sink. Delivery is asynchronous, so tests wait for a count
 * and often raise a "marker" panic to show that nothing else was queued before it. The terminate
 * path ends the process and therefore runs in a child.
 */
#include "features/analytics/panic_hook.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <source_location>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "features/analytics/media_events.h"
#include "features/analytics/posthog/test_support.h"
#include "features/analytics/report.h"
#include "features/webserver/router.h"
#include "lib/runtime/block_on.h"
#include "lib/runtime/spawn_reported.h"
#include "service/posthog/test_support.h"
#include "support/child_process.h"
#include "support/content_server.h"
#include "support/wait_until.h"
#include "utils/thread_name.h"

namespace tw::features::analytics {
namespace panic_hook_test {
namespace {

using tw::testing::wait_until;

// The hook that was installed before the analytics one: it keeps one line per panic, and holds a
// panic whose message is "hold" until the test lets it go.
class PreviousHook {
 public:
  void run(const PanicInfo& info) {
    std::unique_lock lock(mutex_);
    seen_.push_back(current_thread_name() + ": " + info.message.value_or("-"));
    if (info.message == "hold") {
      ++holding_;
      changed_.notify_all();
      // Waiting releases the mutex, so while one thread is held here another can still record its
      // panic and leave.
      changed_.wait(lock, [&] { return released_; });
    }
  }
  std::vector<std::string> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  void wait_holding() {
    std::unique_lock lock(mutex_);
    // Tests the count rather than relying on the notification, so it returns at once if the panic
    // was held before this call.
    changed_.wait(lock, [&] { return holding_ > 0; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  void reset() {
    std::lock_guard lock(mutex_);
    seen_.clear();
    holding_ = 0;
    released_ = false;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> seen_;
  int holding_ = 0;
  bool released_ = false;
};

// The installed hook calls this object for the rest of the process, so it can't belong to a single
// fixture.
PreviousHook& previous_hook() {
  static PreviousHook hook;
  return hook;
}

// Keeps each event with the application it was tracked for.
class AppRecordingSink final : public EventSink {
 public:
  void submit(const std::shared_ptr<platform::shell::App>& app, Event event) override {
    std::lock_guard lock(mutex_);
    // Other kinds of event are ignored. The application is kept as a bare address, meant for
    // comparison only, so the sink doesn't prolong its life.
    if (auto* panic = std::get_if<PanicHook>(&event)) panics_.push_back({app.get(), *panic});
  }
  std::vector<std::pair<const platform::shell::App*, PanicHook>> panics() {
    std::lock_guard lock(mutex_);
    return panics_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<const platform::shell::App*, PanicHook>> panics_;
};

class PanicHookTest : public posthog::testing::PosthogTest {
 protected:
  PanicHookTest() {
    // The analytics hook is installed once per process; the previous hook it keeps is this one.
    static std::once_flag once;
    // This must come before the first analytics installation, which takes whatever hook is set at
    // that time. Repeating it for a later test would replace the analytics hook itself, and no
    // more events would arrive.
    std::call_once(
        once, [] { set_panic_hook([](const PanicInfo& info) { previous_hook().run(info); }); });
    previous_hook().reset();
    install_event_sink(sink);
    // The first fixture really installs the hook; for later ones this call only redirects the
    // reader to their application.
    install_analytics_panic_hook(*app);
  }
  ~PanicHookTest() override { install_event_sink(nullptr); }

  std::vector<PanicHook> panics() {
    std::vector<PanicHook> out;
    for (auto& [to, panic] : sink->panics())
      out.push_back(panic);
    return out;
  }
  // Events come from the reader thread, so a test has to wait for them before it looks at the
  // sink.
  bool wait_for_panics(std::size_t n) {
    return wait_until([&] { return sink->panics().size() >= n; });
  }

  std::shared_ptr<AppRecordingSink> sink = std::make_shared<AppRecordingSink>();
};

// The co_return makes this a coroutine, so fail runs when the executor resumes the task, not when
// the function is called. The exception thus escapes from the task, and the by-value parameter
// keeps the callable alive until then.
boost::asio::awaitable<void> failing_with(std::function<void()> fail) {
  fail();
  co_return;
}

TEST_F(PanicHookTest, AnExceptionEscapingASpawnedTaskGivesOnePanicEventAndItsReport) {
  struct Case {
    std::function<void()> fail;
    std::string message;
  };
  // The thrown int is not a std::exception and carries no text, so its event shows the
  // "unknown_panic" fallback.
  const Case cases[] = {
      {[] { throw std::runtime_error("boom"); }, "boom"},
      {[] { throw std::runtime_error(fmt::format("bad value {} of {}", 7, "size")); },
       "bad value 7 of size"},
      {[] { throw 42; }, "unknown_panic"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    // A new sink for each case starts the count at zero, so waiting for one event can't be
    // satisfied by the case before.
    sink = std::make_shared<AppRecordingSink>();
    install_event_sink(sink);
    previous_hook().reset();
    ScopedRecordingReports reports;
    boost::asio::io_context io;
    // Keeps run() from returning before the task has been spawned.
    auto work = boost::asio::make_work_guard(io);
    std::thread worker([&] {
      set_current_thread_name("worker");
      io.run();
    });
    const auto here = std::source_location::current();
    runtime::spawn_reported(io.get_executor(), failing_with(c.fail), "panic-test-task-failed");
    ASSERT_TRUE(wait_for_panics(1));
    // Without the guard run() returns once the task is done, so after the join the report and the
    // previous hook's line are complete.
    work.reset();
    worker.join();

    const auto seen = panics();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].message, c.message);
    EXPECT_EQ(seen[0].location_file, "src/features/analytics/panic_hook_test.cpp");
    EXPECT_EQ(seen[0].location_line, std::to_string(here.line() + 1));
    EXPECT_NE(seen[0].location_column, "0");
    // The exact column isn't fixed; it only has to consist of digits and, by the check above,
    // differ from "0".
    EXPECT_EQ(seen[0].location_column.find_first_not_of("0123456789"), std::string::npos);
    EXPECT_EQ(seen[0].thread_name, "worker");
    EXPECT_EQ(reports.keys(), std::vector<std::string>{"panic-test-task-failed"});
    EXPECT_EQ(previous_hook().seen().size(), 1u);
  }
}

TEST_F(PanicHookTest, ThreadNamesAndTheOtherEdges) {
  struct Case {
    std::string label;
    std::function<void()> panic;
    std::string thread;
    std::string file;
  };
  // Panics raised directly with std::nullopt have no location and expect "unknown_location"; the
  // two that start as thrown exceptions expect a source file.
  const Case cases[] = {
      {"unnamed thread",
       [] { std::thread([] {
              raise_panic({"on plain", std::nullopt});
            }).join(); }, "_unknown",
       "unknown_location"},
      {"main thread",
       [] {
         // The main name is given to a short-lived thread, so the thread running the tests keeps
         // its own.
         std::thread([] {
           name_main_thread();
           raise_panic({"on main", std::nullopt});
         }).join();
       },
       "main", "unknown_location"},
      {"named thread body",
       [] { start_named_thread("named-body", [] { throw std::runtime_error("x"); }).join(); },
       "named-body", "src/features/analytics/panic_hook_test.cpp"},
      {"web-server handler",
       [] {
         // The expected file is the router's, not this one: the location is that of the code which
         // turns the handler's exception into a panic, not of the throw.
         std::thread([] {
           set_current_thread_name("web-worker");
           webserver::Router router;
           router.route("/throw",
                        webserver::make_handler(
                            [](webserver::Request&) -> boost::asio::awaitable<webserver::Response> {
                              throw std::runtime_error("handler failed");
                              // Never reached, but a co_return is needed to make the lambda a
                              // coroutine, so that the exception surfaces when the router awaits
                              // it.
                              co_return webserver::Response::empty(200);
                            }));
           const auto h = webserver::catch_panic_layer(std::move(router).into_handler());
           webserver::Request r;
           r.method = "GET";
           r.target = "/throw";
           r.peer = boost::asio::ip::make_address("127.0.0.1");
           EXPECT_EQ(runtime::block_on(h->handle(r)).status, 500u);
         }).join();
       },
       "web-worker", "src/features/webserver/router.cpp"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    sink = std::make_shared<AppRecordingSink>();
    install_event_sink(sink);
    // Each case joins its thread before returning, so its panic has been queued before the marker
    // is raised.
    c.panic();
    ASSERT_TRUE(wait_for_panics(1));
    // A second panic from here proves the first gave one event: the channel keeps order.
    raise_panic({"marker", std::nullopt});
    ASSERT_TRUE(wait_for_panics(2));
    const auto seen = panics();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].thread_name, c.thread);
    EXPECT_EQ(seen[0].location_file, c.file);
    // Compares two conditions: the line is "0" exactly when the file is unknown, so a known file
    // must come with a real line number.
    EXPECT_EQ(seen[0].location_line == "0", c.file == "unknown_location");
    EXPECT_EQ(seen[1].message, "marker");
  }
}

TEST_F(PanicHookTest, APanicOnTheForwardingThreadOnlyRunsThePreviousHook) {
  std::thread([] {
    set_current_thread_name(kPanicHookThreadName);
    raise_panic({"on the forwarder", std::nullopt});
  }).join();
  // Raised after the first thread was joined. Had that panic been queued, it would reach the sink
  // ahead of this marker and the checks below would see it first.
  raise_panic({"marker", std::nullopt});
  ASSERT_TRUE(wait_for_panics(1));
  const auto seen = panics();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].message, "marker");
  EXPECT_EQ(previous_hook().seen()[0], "analytics-panic-hook-thread: on the forwarder");
}

TEST_F(PanicHookTest, ThePreviousHookRunsFirstAndAHeldOneHoldsOnlyItsOwnThread) {
  std::thread held([] {
    set_current_thread_name("held");
    raise_panic({"hold", std::nullopt});
  });
  // Makes sure the first panic is already stuck in the previous hook before the second one starts.
  previous_hook().wait_holding();
  std::thread free([] {
    set_current_thread_name("free");
    raise_panic({"free", std::nullopt});
  });
  // This join finishes only if the held panic blocks neither the previous hook nor the analytics
  // hook for other threads.
  free.join();
  ASSERT_TRUE(wait_for_panics(1));
  EXPECT_EQ(panics()[0].thread_name, "free");
  EXPECT_EQ(panics().size(), 1u);  // the held panic's event waits for its previous hook
  previous_hook().release();
  held.join();
  ASSERT_TRUE(wait_for_panics(2));
  EXPECT_EQ(panics()[1].thread_name, "held");
  auto ran = previous_hook().seen();
  // "held: hold" was recorded first, before its thread began to wait, so sorting moves "free:
  // free" to the front.
  std::sort(ran.begin(), ran.end());
  EXPECT_EQ(ran, (std::vector<std::string>{"free: free", "held: hold"}));
}

TEST_F(PanicHookTest, ASecondInstallationDeliversEachPanicOnceToTheNewApplication) {
  auto second =
      *platform::shell::Builder().build(platform::shell::testing::test_context("com.tarnwhistle"));
  // The fixture has already installed the hook for its own application, so this call takes the
  // path that only swaps the target.
  install_analytics_panic_hook(*second);
  raise_panic({"after the second", std::nullopt});
  ASSERT_TRUE(wait_for_panics(1));
  raise_panic({"marker", std::nullopt});
  ASSERT_TRUE(wait_for_panics(2));
  const auto seen = sink->panics();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].first, second.get());
  EXPECT_EQ(seen[0].second.message, "after the second");
  // Two panics give two lines, which shows that the second installation did not stack another hook
  // on the first.
  EXPECT_EQ(previous_hook().seen().size(), 2u);
}

constexpr char kIngestPath[] = "/i/v0/e/";
constexpr char kChildUrlVariable[] = "TW_PANIC_CHILD_INGEST_URL";

// Run only as the child of the test below: a client aimed at the loopback server, the hook
// installed, and std::terminate with an exception in flight.
class PanicTerminateChild : public posthog::testing::PosthogTest {};

// The prefix keeps this test out of ordinary runs, where it would kill the whole test process; the
// parent enables it by flag and exact filter.
TEST_F(PanicTerminateChild, DISABLED_TerminatesWithAnExceptionInFlight) {
  const char* url = std::getenv(kChildUrlVariable);
  ASSERT_NE(url, nullptr);
  platform::shell::reset_async_runtime_for_tests();
  // The terminate handler sends only if a runtime is set and the application holds an analytics
  // client, so both are provided before the hook is installed.
  platform::shell::set_async_runtime(rt);
  settings.store_manifest();
  api_url = url;
  app->manage(std::make_shared<client::AnalyticsClient>(new_client(store)));
  install_analytics_panic_hook(*app);
  try {
    throw std::runtime_error("fatal-x");
  } catch (...) {
    // Called inside the catch block, where the exception is still the current one, so the handler
    // can read "fatal-x" from it.
    std::terminate();
  }
}

// Covers both ends of the handler's wait: a server that answers at once must have received the
// report, and one that stays silent for 60 s must not hold up the exit, as the handler gives up
// after 2 s.
TEST(PanicTerminateTest, TheReportLeavesBeforeThePreviousHandlerEndsTheProcess) {
  for (const bool answers : {true, false}) {
    SCOPED_TRACE(answers ? "answering server" : "server that never answers");
    tw::testing::ContentServer server;
    server.serve(kIngestPath, {.body = "ok",
                               .delay = answers ? std::chrono::milliseconds(0)
                                                : std::chrono::milliseconds(60000)});
    // The child gets this process's whole environment plus the variable that tells it where to
    // send.
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
      env.emplace_back(*e);
    env.push_back(std::string(kChildUrlVariable) + "=" + server.url(kIngestPath));
    // The process id keeps test processes that run at the same time from sharing a file.
    const auto stderr_file = std::filesystem::temp_directory_path() /
                             ("tw-panic-child-" + std::to_string(::getpid()) + ".txt");
    const auto started = std::chrono::steady_clock::now();
    // Starts this same test binary again, limited to the one disabled test.
    tw::testing::ChildProcess child(
        {.args = {std::filesystem::read_symlink("/proc/self/exe").string(),
                  "--gtest_also_run_disabled_tests",
                  "--gtest_filter=PanicTerminateChild.DISABLED_TerminatesWithAnExceptionInFlight"},
         .env = env,
         .stderr_file = stderr_file,
         .stdin_null = true});
    // Death by a signal is expected as 128 plus its number, so 134 for SIGABRT, which is 6 on
    // Linux.
    EXPECT_EQ(child.wait(), 128 + SIGABRT);
    const auto took = std::chrono::steady_clock::now() - started;
    std::ifstream in(stderr_file);
    std::stringstream err;
    err << in.rdbuf();
    std::filesystem::remove(stderr_file);
    // This is the text of the standard library's own terminate handler, so finding it shows that
    // the previous handler ran after the report.
    EXPECT_THAT(err.str(), ::testing::HasSubstr("terminate called after throwing an instance of "
                                                "'std::runtime_error'"));
    if (answers) {
      const auto requests = server.requests_for(kIngestPath);
      ASSERT_EQ(requests.size(), 1u);
      // The request body arrives gzip-compressed and has to be unpacked before it can be parsed.
      const auto body = nlohmann::json::parse(service::posthog::testing::gunzip(requests[0].body));
      EXPECT_EQ(body["event"], "$exception");
      const auto exception = body["properties"]["$exception_list"].at(0);
      EXPECT_TRUE(exception["type"].get<std::string>().starts_with("panic unwind "))
          << exception["type"];
      EXPECT_EQ(exception["value"], "fatal-x");
    } else {
      // The wait for the report is bounded well below the server's minute of silence; the margin
      // is for the child's own start, which a loaded machine can stretch past a second.
      EXPECT_LT(took, std::chrono::seconds(15));
    }
  }
}

}  // namespace
}  // namespace panic_hook_test
}  // namespace tw::features::analytics
