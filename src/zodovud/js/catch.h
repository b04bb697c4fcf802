// Error capture shared by all script work of the host: a failed step's text is rewritten from
// what the runtime still holds pending into one of two fixed forms.
//
//   "js-context-catch js-exception=JsException(message='…', stack='…') error={full text}"
//   "js-context-catch-not-exception e={full text}, value={value's debug text}"
//
//   auto r = co_await js_context_catch(runtime, step_result);
#pragma once

#include "utils/error.h"
#include "zodovud/js/engine.h"

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace tw::zodovud::js {

// "unknown_error" stands for a message or stack that is missing or not a text.
struct JsException {
  std::string message = "unknown_error";
  std::string stack = "unknown_error";
  // "JsException(message='{}', stack='{}')"
  std::string text() const;
};

// No failure in: none out, and whatever is pending stays pending. A failure in: the pending
// value is taken and the failure rewritten.
boost::asio::awaitable<std::optional<Error>> js_context_catch(AsyncRuntime& runtime,
                                                              std::optional<Error> failure);
boost::asio::awaitable<Result<void>> js_context_catch(AsyncRuntime& runtime, Result<void> result);

// What a step's catch took, as js_context_catch would have found it pending (a failure that
// threw nothing leaves the engine's uninitialised value).
PendingValue pending_of(const CaughtFailure& caught);

// The rewriting itself, given what was pending.
Error js_context_catch_rewrite(const PendingValue& pending, const Error& failure);

// A failed step's text as the engine wrapper words it: its own error's text, or `thrown` for a
// value the script threw.
std::string wrapper_text(const CaughtFailure& caught, std::string_view thrown = kScriptException);

// A failure whose message is `key` and whose one cause is the engine-wrapper error text.
Error js_error_with_context(std::string wrapper_error, std::string_view key);

}  // namespace tw::zodovud::js
