// Call stacks captured when an error is made, for the error reports.
//
// Capture is switched on for the whole process by the environment variable
// TARNWHISTLE_BACKTRACE (absent or "0": off), read once. A capture keeps only the return
// addresses; names, files and lines are looked up when the backtrace is printed, so an error that
// is never reported costs one stack walk.
//
//   auto trace = tw::capture_backtrace();          // null while capture is off
//   if (trace) text = tw::print_backtrace(*trace);
//   //    0: 0x55d0c2a1b3c4 - tw::Error::Error$LP$std::string$RP$
//   //          at src/utils/error.h:31
//
// The printed form is the one the error reports' frame reader expects: per frame, innermost
// first, the index right-aligned in four columns, ": 0x", the address in lowercase hexadecimal,
// " - " and the symbol, then "      at {file}:{line}" when both are known; a call inlined into
// the frame adds a line of six blanks and its symbol, with its own location line. Parentheses in
// a name are written "$LP$" and "$RP$", because the reader takes "(" for the start of an address;
// an unresolved symbol is "<unknown>".
#pragma once

#include <memory>
#include <optional>
#include <string>

namespace tw {

class CapturedBacktrace;

bool backtrace_capture_enabled();

// Overrides the process switch while it lives (tests); nests.
class ScopedBacktraceCapture {
 public:
  explicit ScopedBacktraceCapture(bool enabled);
  ~ScopedBacktraceCapture();
  ScopedBacktraceCapture(const ScopedBacktraceCapture&) = delete;
  ScopedBacktraceCapture& operator=(const ScopedBacktraceCapture&) = delete;

 private:
  int previous_;
};

// The calling thread's stack, or null while capture is off.
std::shared_ptr<const CapturedBacktrace> capture_backtrace();
std::string print_backtrace(const CapturedBacktrace& trace);

}  // namespace tw
