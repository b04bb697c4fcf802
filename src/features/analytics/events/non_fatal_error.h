// The payload of an error report: a failure the program got past, from the back end (key, cause
// chain, thread, stack trace, extra value) or from the web front end (its own error texts).
//
// Written with all eleven members, an absent one as null; on reading `message`, `thread_name` and
// `causes` are required and every other member may be absent or null.
#pragma once

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "utils/stacktrace_parser/core.h"
#include "utils/wire/wire.h"

namespace tw::features::analytics {

struct NonFatalError {
  std::string message;      // the back end's error key, or the front end's message text
  std::string thread_name;  // "_unknown" for a thread without a name
  std::optional<std::string> errorMessage;  // NOLINT(readability-identifier-naming): wire name
  std::optional<std::string> error_message;
  std::optional<std::string> error_debug;
  std::optional<std::string> error_name;
  std::optional<std::string> error_stack;
  std::optional<std::vector<std::string>> error_stack_lines;
  std::vector<std::string> causes;  // outermost first
  std::optional<stacktrace_parser::Stacktrace> stacktrace;
  std::optional<nlohmann::json> payload;

  bool operator==(const NonFatalError&) const = default;
};

// The members in declared order, for the record and for the event variant that carries it.
constexpr auto non_fatal_error_fields() {
  using namespace tw::wire;
  return std::tuple(
      field("message", &NonFatalError::message), field("thread_name", &NonFatalError::thread_name),
      field("errorMessage", &NonFatalError::errorMessage),
      field("error_message", &NonFatalError::error_message),
      field("error_debug", &NonFatalError::error_debug),
      field("error_name", &NonFatalError::error_name),
      field("error_stack", &NonFatalError::error_stack),
      field("error_stack_lines", &NonFatalError::error_stack_lines),
      field("causes", &NonFatalError::causes), field("stacktrace", &NonFatalError::stacktrace),
      field("payload", &NonFatalError::payload));
}

constexpr auto wire_description(tw::wire::For<NonFatalError>) {
  return std::apply([](auto... f) { return tw::wire::record("NonFatalError", f...); },
                    non_fatal_error_fields());
}

}  // namespace tw::features::analytics
