/*
 * Words script failures from either of two sources: the value the runtime still holds pending,
 * which the coroutines fetch, or a CaughtFailure that a step already took, which pending_of brings
 * into the same shape. Both meet in js_context_catch_rewrite, where the wording is chosen. No
 * state is kept here.
 */
#include "zodovud/js/catch.h"

#include <fmt/format.h>

namespace tw::zodovud::js {

std::string JsException::text() const {
  return fmt::format("JsException(message='{}', stack='{}')", message, stack);
}

PendingValue pending_of(const CaughtFailure& caught) {
  PendingValue pending;
  switch (caught.kind) {
    case CaughtFailure::Kind::kException:
      pending.is_error = true;
      pending.message = caught.message;
      pending.stack = caught.stack;
      break;
    case CaughtFailure::Kind::kValue:
      pending.debug_text = caught.text;
      break;
    // The defaults stay, so the rewritten text ends in "value=Uninitialized".
    case CaughtFailure::Kind::kError:
      break;
  }
  return pending;
}

Error js_context_catch_rewrite(const PendingValue& pending, const Error& failure) {
  if (pending.is_error) {
    JsException exception;
    // An absent text keeps the default: message "boom" without a stack gives
    // "JsException(message='boom', stack='unknown_error')".
    if (pending.message) exception.message = *pending.message;
    if (pending.stack) exception.stack = *pending.stack;
    return Error(fmt::format("js-context-catch js-exception={} error={}", exception.text(),
                             failure.debug_text()));
  }
  return Error(fmt::format("js-context-catch-not-exception e={}, value={}", failure.debug_text(),
                           pending.debug_text));
}

boost::asio::awaitable<std::optional<Error>> js_context_catch(AsyncRuntime& runtime,
                                                              std::optional<Error> failure) {
  if (!failure) co_return std::nullopt;
  // Taking also clears, so a second catch for the same failure would no longer find the thrown
  // value.
  PendingValue pending = co_await runtime.take_pending().async();
  co_return js_context_catch_rewrite(pending, *failure);
}

boost::asio::awaitable<Result<void>> js_context_catch(AsyncRuntime& runtime, Result<void> result) {
  if (result) co_return result;
  auto rewritten = co_await js_context_catch(runtime, std::optional<Error>(result.error()));
  // The dereference holds because the other overload returns nullopt only when given no failure.
  co_return fail(std::move(*rewritten));
}

Error js_error_with_context(std::string wrapper_error, std::string_view key) {
  return Error(std::move(wrapper_error)).context(std::string(key));
}

std::string wrapper_text(const CaughtFailure& caught, std::string_view thrown) {
  if (caught.kind == CaughtFailure::Kind::kError) return caught.text;
  return std::string(thrown);
}

}  // namespace tw::zodovud::js
