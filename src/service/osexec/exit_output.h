// ExitOutput: how one run of an external process ended, as the process runner reports it and
// as the debug traces and the extensions' exit hook see it. Tagged by "type": "code" with the
// exit code, "signal" with the signal number, "error" with the text of a failure to learn the
// end. Codes are signed 32-bit: a 32-bit code of 0x80000000 or more is kept as its negative
// two's-complement value, and a stored code outside the i32 range does not read.
//
//   ExitOutput out = exit_output_from_code(0xFFFFFFFFu);   // ExitCode{-1}
//   tw::wire::write_json(out);                             // {"type":"code","code":-1}
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "utils/wire/wire.h"

namespace tw::service::osexec {

struct ExitCode {
  std::int32_t code = 0;
  bool operator==(const ExitCode&) const = default;
};
struct ExitSignal {
  std::int32_t signal = 0;
  bool operator==(const ExitSignal&) const = default;
};
struct ExitError {
  std::string error;
  bool operator==(const ExitError&) const = default;
};

struct ExitOutput : std::variant<ExitCode, ExitSignal, ExitError> {
  using variant::variant;
  using Code = ExitCode;
  using Signal = ExitSignal;
  using Error = ExitError;
};

constexpr auto wire_description(wire::For<ExitOutput>) {
  using namespace wire;
  return internally_tagged<ExitOutput>(
      "ExitOutput", "type", variant<ExitCode>("code", field("code", &ExitCode::code)),
      variant<ExitSignal>("signal", field("signal", &ExitSignal::signal)),
      variant<ExitError>("error", field("error", &ExitError::error)));
}

// The "code" outcome of a process's 32-bit exit code, taken as signed.
inline ExitOutput exit_output_from_code(std::uint32_t code) {
  return ExitCode{static_cast<std::int32_t>(code)};
}

}  // namespace tw::service::osexec
