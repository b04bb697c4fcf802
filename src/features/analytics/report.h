// Reporting failures that the program gets past.
//
// `report_non_fatal_error` is the one channel for such failures: it builds the report on the
// calling thread (so the report names that thread), hands it to the installed sink and returns.
// It never blocks, never fails and never throws, and a failure while reporting never produces a
// further report. The default sink writes one log line and hands the report to the analytics
// tracker once the setup hook has installed it; tests install a RecordingReportSink.
//
//   if (!r) report_non_fatal_error("kv-store-sqlite-recreate-before-retry", r.error());
#pragma once

#include "utils/error.h"
#include "utils/stacktrace_parser/core.h"

#include <nlohmann/json.hpp>

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

namespace tw::features::analytics {

struct NonFatalReport {
  std::string key;                  // the kebab-case key of the failing step
  std::vector<std::string> causes;  // the error chain, outermost first, root cause last
  std::string thread_name;          // the reporting thread's name, "_unknown" when unnamed
  std::optional<nlohmann::json> payload;
  // The error's call stack, outermost first, when one was captured.
  std::optional<stacktrace_parser::Stacktrace> stacktrace;
};

class ReportSink {
 public:
  virtual ~ReportSink() = default;
  // Must not block for long; exceptions are caught by the caller and dropped.
  virtual void submit(NonFatalReport report) = 0;
};

// Replaces the process-wide sink; nullptr restores the logging default.
void install_report_sink(std::shared_ptr<ReportSink> sink);
// Where the logging default hands each report on after its log line (the analytics tracker);
// nullptr: nowhere.
void install_report_route(std::shared_ptr<ReportSink> route);
std::shared_ptr<ReportSink> installed_report_sink();

// The report of `error` under `key`, named after the calling thread, its stack parsed when one
// was captured. Builds on the failing thread; touches nothing shared.
NonFatalReport make_non_fatal_report(std::string_view key, const Error& error,
                                     std::optional<nlohmann::json> payload = std::nullopt);

void report_non_fatal_error(std::string_view key, const Error& error,
                            std::optional<nlohmann::json> payload = std::nullopt);
// A report whose error is the key text itself.
void report_non_fatal_error(std::string_view key);

// `result` unchanged, reported under `key` first when it is a failure.
template <class T>
Result<T> reported(Result<T> result, std::string_view key) {
  if (!result) report_non_fatal_error(key, result.error());
  return result;
}

// The completion handler of a detached task: an exception that escaped the task raises the panic
// hook with `where` and is reported under `key` (a static text) instead of reaching the worker
// thread.
std::function<void(std::exception_ptr)> report_escaped_exception(
    std::string_view key, std::source_location where = std::source_location::current());

// The default: one log line with the key, the thread and the chain, then the installed route.
class LogReportSink final : public ReportSink {
 public:
  void submit(NonFatalReport report) override;
};

// Keeps every report; can be told to throw so that tests can prove a failing sink is harmless.
class RecordingReportSink final : public ReportSink {
 public:
  void submit(NonFatalReport report) override;
  std::vector<NonFatalReport> reports() const;
  std::vector<std::string> keys() const;
  void clear();
  void set_failing(bool failing);

 private:
  mutable std::mutex mutex_;
  std::vector<NonFatalReport> reports_;
  bool failing_ = false;
};

// Installs a recording sink for the lifetime of the object (tests).
class ScopedRecordingReports {
 public:
  ScopedRecordingReports();
  ~ScopedRecordingReports();
  ScopedRecordingReports(const ScopedRecordingReports&) = delete;
  ScopedRecordingReports& operator=(const ScopedRecordingReports&) = delete;
  RecordingReportSink& sink() { return *sink_; }
  std::vector<std::string> keys() const { return sink_->keys(); }
  std::vector<NonFatalReport> reports() const { return sink_->reports(); }

 private:
  std::shared_ptr<RecordingReportSink> sink_;
  std::shared_ptr<ReportSink> previous_;
};

}  // namespace tw::features::analytics
