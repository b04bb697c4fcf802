// What a started process hands back: its exit, its output items and its finished output.
//
// `ExitOutput` is how a process ended (an exit code, a signal, or the text of a failure to wait
// for it); `ExecutorOutput` is one item of a streamed process (a line of either stream, then the
// exit, once and last); `ExecutorBatch` is the same stream for a consumer that takes lines as
// views, many at a time; `SimpleCommandOutput` is everything a process printed, for tools that
// are only examined once they have finished.
//
//   if (auto* exit = std::get_if<ExecutorExit>(&item)) { ... exit->killed ... }
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tw::service::osexec {

struct ExitCode {
  std::int32_t code = 0;
  friend bool operator==(const ExitCode&, const ExitCode&) = default;
};
struct ExitSignal {
  std::int32_t signal = 0;
  friend bool operator==(const ExitSignal&, const ExitSignal&) = default;
};
struct ExitError {
  std::string error;
  friend bool operator==(const ExitError&, const ExitError&) = default;
};
using ExitOutput = std::variant<ExitCode, ExitSignal, ExitError>;

struct ExecutorStdout {
  std::string line;
  friend bool operator==(const ExecutorStdout&, const ExecutorStdout&) = default;
};
struct ExecutorStderr {
  std::string line;
  friend bool operator==(const ExecutorStderr&, const ExecutorStderr&) = default;
};
struct ExecutorExit {
  ExitOutput output;
  bool killed = false;
  friend bool operator==(const ExecutorExit&, const ExecutorExit&) = default;
};
using ExecutorOutput = std::variant<ExecutorStdout, ExecutorStderr, ExecutorExit>;

// Lines of one stream, handed over together, in their order. Each view stays valid as long as
// the batch: it points into the block the line was read into, or, for a line that spanned two
// reads or had to be repaired, into the batch's own copy of it. Move-only, so no view outlives
// what it points into.
struct ExecutorLines {
  ExecutorLines() = default;
  ExecutorLines(ExecutorLines&&) = default;
  ExecutorLines& operator=(ExecutorLines&&) = default;
  ExecutorLines(const ExecutorLines&) = delete;
  ExecutorLines& operator=(const ExecutorLines&) = delete;

  bool is_stdout = true;
  std::vector<std::string_view> lines;
  std::vector<std::shared_ptr<const char[]>> blocks;
  std::deque<std::string> copies;  // a deque: adding a copy never moves the earlier ones
};
using ExecutorBatch = std::variant<ExecutorLines, ExecutorExit>;

struct SimpleCommandOutput {
  std::int32_t code = 0;
  std::string stdout;
  std::string stderr;
  bool success = false;
};

// "SimpleCommandOutput { code: 0, stdout: \"ok\\n\", stderr: \"\", success: true }": the form
// error texts carry a finished command in.
std::string simple_command_output_debug_text(const SimpleCommandOutput& output);

// A 32-bit exit code as the program reports it: taken as signed, so 0xFFFFFFFF is -1.
constexpr std::int32_t exit_code_as_signed(std::uint32_t raw) {
  return static_cast<std::int32_t>(raw);
}

}  // namespace tw::service::osexec
