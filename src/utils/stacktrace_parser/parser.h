// Reading a printed backtrace (utils/backtrace.h) into stack frames.
//
// The reader accepts a wider shape than the printer writes: each line that holds no "(" and at
// least one character other than white space gives a frame, the frame index and the address
// (before the symbol and followed by " - ", or after it in parentheses) are optional, and a
// following "at {path}[:{line}[:{column}]]" line gives the frame its location. A frame without an
// address of its own (an inlined call) takes the address of the frame above it.
//
//   read_backtrace_frames("   0: 0x4a5b60 - app::run\n      at src/main.cpp:12:5\n");
//   // one Frame: function "app::run", abs_path "src/main.cpp", filename "main.cpp",
//   // lineno 12, colno 5, instruction_addr 0x4a5b60
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "utils/error.h"
#include "utils/stacktrace_parser/core.h"

namespace tw::stacktrace_parser {

// The frames in text order (innermost first).
std::vector<Frame> read_backtrace_frames(std::string_view text);
// The error's captured backtrace as frames, outermost first; none when the error has no capture
// or no line of it could be read.
std::optional<Stacktrace> backtrace_to_stacktrace(const tw::Error& error);

}  // namespace tw::stacktrace_parser
