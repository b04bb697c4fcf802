/*
 * Carries an error that the program survives from the failing thread to a sink. The report is
 * built on that thread and goes to the installed sink or, when there is none, to the logging
 * default, which writes a line and hands the report to the route. Sink and route are process-wide
 * and share one mutex, which is released before a sink runs. Exceptions thrown while a report is
 * built or submitted end here.
 */
#include "features/analytics/report.h"

#include "utils/panic_hook.h"
#include "utils/stacktrace_parser/parser.h"
#include "utils/thread_name.h"

#include <spdlog/spdlog.h>

namespace tw::features::analytics {
namespace {

std::mutex g_sink_mutex;
std::shared_ptr<ReportSink> g_sink;
std::shared_ptr<ReportSink> g_route;
// Kept per thread, so that a report under way on one thread does not suppress those of others.
thread_local bool t_reporting = false;

std::shared_ptr<ReportSink> default_sink() {
  static const auto sink = std::make_shared<LogReportSink>();
  return sink;
}

void submit(NonFatalReport report) {
  // A sink that itself reports (directly or through a failing dependency) must not loop.
  if (t_reporting) return;
  t_reporting = true;
  try {
    // The returned shared pointer keeps the sink alive during the call, even if another thread
    // replaces it meanwhile.
    installed_report_sink()->submit(std::move(report));
  } catch (...) {
  }
  // Reached after a throwing sink too, since the handler above swallows everything; otherwise this
  // thread would drop its later reports.
  t_reporting = false;
}

}  // namespace

void install_report_sink(std::shared_ptr<ReportSink> sink) {
  std::lock_guard lock(g_sink_mutex);
  g_sink = std::move(sink);
}

void install_report_route(std::shared_ptr<ReportSink> route) {
  std::lock_guard lock(g_sink_mutex);
  g_route = std::move(route);
}

std::shared_ptr<ReportSink> installed_report_sink() {
  std::lock_guard lock(g_sink_mutex);
  return g_sink ? g_sink : default_sink();
}

NonFatalReport make_non_fatal_report(std::string_view key, const Error& error,
                                     std::optional<nlohmann::json> payload) {
  return NonFatalReport{std::string(key), error.chain(), current_thread_name(), std::move(payload),
                        stacktrace_parser::backtrace_to_stacktrace(error)};
}

void report_non_fatal_error(std::string_view key, const Error& error,
                            std::optional<nlohmann::json> payload) {
  try {
    submit(make_non_fatal_report(key, error, std::move(payload)));
  } catch (...) {
    // Building the report can only fail by running out of memory: drop it.
  }
}

void report_non_fatal_error(std::string_view key) {
  report_non_fatal_error(key, Error(std::string(key)));
}

void LogReportSink::submit(NonFatalReport report) {
  std::string chain;
  // The causes "open failed" and "disk full" give "open failed <- disk full".
  for (const auto& cause : report.causes) {
    if (!chain.empty()) chain += " <- ";
    chain += cause;
  }
  spdlog::warn("non-fatal error {} on thread {}: {}", report.key, report.thread_name, chain);
  std::shared_ptr<ReportSink> route;
  {
    // The route is copied under the lock and called outside it: the mutex is not recursive, so a
    // route that asks for the installed sink would deadlock.
    std::lock_guard lock(g_sink_mutex);
    route = g_route;
  }
  if (route) route->submit(std::move(report));
}

void RecordingReportSink::submit(NonFatalReport report) {
  std::lock_guard lock(mutex_);
  // The report is not kept in this case, and unwinding releases the lock.
  if (failing_) throw std::runtime_error("report sink failing");
  reports_.push_back(std::move(report));
}

std::vector<NonFatalReport> RecordingReportSink::reports() const {
  std::lock_guard lock(mutex_);
  return reports_;
}

std::vector<std::string> RecordingReportSink::keys() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> keys;
  for (const auto& r : reports_)
    keys.push_back(r.key);
  return keys;
}

void RecordingReportSink::clear() {
  std::lock_guard lock(mutex_);
  reports_.clear();
}

void RecordingReportSink::set_failing(bool failing) {
  std::lock_guard lock(mutex_);
  failing_ = failing;
}

std::function<void(std::exception_ptr)> report_escaped_exception(std::string_view key,
                                                                 std::source_location where) {
  // The handler holds a view of the key, not a copy, so the key's characters must outlive the
  // task.
  return [key, where](std::exception_ptr e) {
    // A null pointer means that the task ended without an exception.
    if (!e) return;
    raise_escaped_exception(e, where);
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      report_non_fatal_error(key, Error(ex.what()));
    } catch (...) {
      // Catches thrown values that do not derive from std::exception and so carry no text to
      // report.
      report_non_fatal_error(key, Error("unknown exception"));
    }
  };
}

ScopedRecordingReports::ScopedRecordingReports()
    : sink_(std::make_shared<RecordingReportSink>()), previous_([] {
        // Reads the raw pointer instead of calling installed_report_sink, so that "none installed"
        // is remembered as null and the destructor brings back the default. Nested objects must
        // end in reverse order to restore the right sink.
        std::lock_guard lock(g_sink_mutex);
        return g_sink;
      }()) {
  install_report_sink(sink_);
}

ScopedRecordingReports::~ScopedRecordingReports() {
  install_report_sink(previous_);
}

}  // namespace tw::features::analytics
