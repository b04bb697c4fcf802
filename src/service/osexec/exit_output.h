// The wire form of ExitOutput (process_output.h): how a process ended, as the debug traces, the
// front end's ffmpeg-task events and the extensions' exit hook see it. Tagged by "type": "code"
// with the exit code, "signal" with the signal number, "error" with the text of a failure to
// learn the end, the tag first. Codes are signed 32-bit (exit_code_as_signed): a stored code
// outside the i32 range, or one written with a fraction or an exponent, does not read.
//
//   ExitOutput out = ExitCode{exit_code_as_signed(0xFFFFFFFFu)};
//   tw::wire::write_json(out);                        // {"type":"code","code":-1}
//   tw::wire::read_json<ExitOutput>(R"({"code":0,"type":"code"})");
#pragma once

#include "service/osexec/process_output.h"
#include "utils/wire/wire.h"

namespace tw::service::osexec {

// Found by argument-dependent lookup through the variant's alternatives, which live here.
constexpr auto wire_description(wire::For<ExitOutput>) {
  using namespace wire;
  return internally_tagged<ExitOutput>(
      "ExitOutput", "type", variant<ExitCode>("code", field("code", &ExitCode::code)),
      variant<ExitSignal>("signal", field("signal", &ExitSignal::signal)),
      variant<ExitError>("error", field("error", &ExitError::error)));
}

}  // namespace tw::service::osexec
