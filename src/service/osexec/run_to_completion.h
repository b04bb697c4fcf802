// Running a short external tool to its end and taking all it printed.
//
// Both output streams are read while the process runs, so a tool that writes more than a pipe
// holds never stalls. A non-zero exit is no error: `success` is false and the caller decides.
// Optional limits protect callers from tools that hang or flood: a deadline after which the
// process group is killed, and a cap on what is kept of each stream. If the awaiting coroutine
// is cancelled or abandoned, the process group is killed and reaped too. After the process has
// ended, the call waits at most `kDrainAfterExit` (250 ms) for its pipes to close, so a
// descendant that keeps them open cannot hold it.
//
//   auto out = co_await executor_execute_command("/usr/bin/ffprobe", {"-i", path},
//                                                {.timeout = std::chrono::seconds(30)});
#pragma once

#include "service/osexec/process_output.h"
#include "utils/error.h"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace tw::service::osexec {

struct ExecuteOptions {
  std::optional<std::chrono::milliseconds> timeout;
  // Bytes kept per stream; the rest is read and dropped, and a marker line says so.
  std::size_t max_output_bytes = 16 * 1024 * 1024;
  // The nice value the process group runs at, set as it starts: work in the background that
  // can fill every processor gives way to the program and the tools the user waits for. A
  // value at or below the inherited one, or a refusal, leaves the inherited priority.
  std::optional<int> nice;
};

inline constexpr std::string_view kOutputTruncatedMarker = "\n[output truncated]\n";

// Errors: "executor-execute-command-failed {program}" when the start is refused,
// "executor-execute-command-wait-failed {program}" when waiting or reading fails or the
// deadline passes ("process-timed-out timeout_ms={n}" beneath).
boost::asio::awaitable<Result<SimpleCommandOutput>> executor_execute_command(
    std::string program, std::vector<std::string> args, ExecuteOptions options = {});

}  // namespace tw::service::osexec
