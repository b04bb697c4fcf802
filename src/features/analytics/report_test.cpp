/*
 * Checks what a non-fatal error report carries and how it reaches the installed sink. Most tests
 * put a recording sink in place for their scope, report from a chosen thread or capture setting,
 * then read the recorded list back. The last one swaps in sinks that fail or report again.
 */
#include "features/analytics/report.h"

#include "utils/backtrace.h"
#include "utils/thread_name.h"

#include <gtest/gtest.h>

#include <thread>

namespace tw::features::analytics {
namespace {

TEST(ReportTest, CarriesKeyChainAndTheCallingThreadsName) {
  ScopedRecordingReports reports;
  Error e = Error("root cause").context("middle").context("outer");
  // The name is set on a short-lived thread, so the test runner's own thread keeps its name.
  // Joining first means the report is recorded before the list is read.
  std::thread([&] {
    set_current_thread_name("tarnwhistle-clipboard-monitor");
    report_non_fatal_error("clipboard-read", e, nlohmann::json{{"n", 1}});
  }).join();
  std::thread([&] { report_non_fatal_error("unnamed-thread"); }).join();

  auto got = reports.reports();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].key, "clipboard-read");
  // The context added last comes first, and the original error ends the list.
  EXPECT_EQ(got[0].causes, (std::vector<std::string>{"outer", "middle", "root cause"}));
  EXPECT_EQ(got[0].thread_name, "tarnwhistle-clipboard-monitor");
  EXPECT_EQ(got[0].payload, (nlohmann::json{{"n", 1}}));
  EXPECT_EQ(got[1].thread_name, "_unknown");
  // A report made without an error uses its key as the sole cause.
  EXPECT_EQ(got[1].causes, std::vector<std::string>{"unnamed-thread"});
  EXPECT_FALSE(got[1].payload);
}

TEST(ReportTest, CarriesTheErrorsCallStackWhenOneWasCaptured) {
  ScopedRecordingReports reports;
  {
    ScopedBacktraceCapture on(true);
    // The error is constructed while capture is on.
    report_non_fatal_error("captured", Error("root"));
  }
  {
    ScopedBacktraceCapture off(false);
    report_non_fatal_error("not-captured", Error("root"));
  }
  auto got = reports.reports();
  ASSERT_EQ(got.size(), 2u);
  ASSERT_TRUE(got[0].stacktrace.has_value());
  bool test_frame = false;
  for (const auto& frame : got[0].stacktrace->frames)
    test_frame = test_frame || frame.filename == "report_test.cpp";
  EXPECT_TRUE(test_frame) << tw::wire::write_json(*got[0].stacktrace);
  EXPECT_FALSE(got[1].stacktrace.has_value());
}

// A sink whose submit reports again must not recurse.
class ReentrantSink final : public ReportSink {
 public:
  void submit(NonFatalReport) override {
    ++calls;
    // This nested call is the one that must be swallowed; if it were delivered, submit would call
    // itself without end.
    report_non_fatal_error("report-from-inside-a-report");
  }
  int calls = 0;
};

TEST(ReportTest, AFailingOrReentrantSinkNeverFailsTheCallerNorReportsAgain) {
  {
    ScopedRecordingReports reports;
    reports.sink().set_failing(true);
    report_non_fatal_error("key", Error("x"));  // must not throw
    EXPECT_TRUE(reports.reports().empty());
  }
  auto sink = std::make_shared<ReentrantSink>();
  auto previous = installed_report_sink();
  install_report_sink(sink);
  report_non_fatal_error("first");
  install_report_sink(nullptr);
  // "first" was delivered once, and the nested report did not raise the count to 2.
  EXPECT_EQ(sink->calls, 1);
  (void)previous;
}

}  // namespace
}  // namespace tw::features::analytics
