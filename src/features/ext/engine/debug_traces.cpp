#include "features/ext/engine/debug_traces.h"

#include <ctime>
#include <type_traits>

#include <fmt/format.h>

#include "features/analytics/report.h"
#include "utils/random.h"

namespace tw::features::ext::engine {

std::string debug_trace_timestamp_text(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  const auto since_epoch = time.time_since_epoch();
  auto secs = duration_cast<seconds>(since_epoch);
  // Floor, so that a time before the epoch still gets milliseconds 0..999 of its own second.
  if (secs > since_epoch) secs -= seconds(1);
  const auto millis = duration_cast<milliseconds>(since_epoch - secs).count();
  const std::time_t t = static_cast<std::time_t>(secs.count());
  std::tm local{};
  localtime_r(&t, &local);
  char buf[32];
  const std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &local);
  return fmt::format("{}.{:03}", std::string_view(buf, n), millis);
}

Result<DebugTrace> debug_trace_new(std::string input_file_path, std::string job_id,
                                   std::optional<std::string> extension_name, InnerEvent event) {
  DebugTrace trace;
  trace.id = random_id_string("debug_trace", 8);
  trace.timestamp = debug_trace_timestamp_text(std::chrono::system_clock::now());
  // The writer has no failure of its own (invalid UTF-8 is replaced, non-finite floats become
  // null), so "debug-trace-new" has nothing to wrap here.
  serialize_inner_event(event, trace.event);
  trace.job_id = std::move(job_id);
  trace.input_file_path = std::move(input_file_path);
  trace.extension_name = std::move(extension_name);
  return trace;
}

namespace {

// `List` const: the entries are copied; otherwise they are moved out.
template <class List>
std::vector<DebugTrace> good_traces(List& traces) {
  std::vector<DebugTrace> out;
  out.reserve(traces.size());
  for (auto& entry : traces) {
    if (!entry) {
      analytics::report_non_fatal_error("ext-engine-upsert-traces-error-create", entry.error());
    } else if constexpr (std::is_const_v<List>) {
      out.push_back(*entry);
    } else {
      out.push_back(std::move(*entry));
    }
  }
  return out;
}

}  // namespace

std::vector<DebugTrace> engine_upsert_traces(const std::vector<Result<DebugTrace>>& traces) {
  return good_traces(traces);
}

std::vector<DebugTrace> engine_upsert_traces(std::vector<Result<DebugTrace>>&& traces) {
  return good_traces(traces);
}

Result<std::pair<std::string, std::string>> debug_trace_inserted_event_args(
    std::string_view event_name, std::string_view job_id) {
  return std::pair{std::string(event_name),
                   wire::write_json(DebugTraceInsertedEvent{std::string(job_id)})};
}

}  // namespace tw::features::ext::engine
