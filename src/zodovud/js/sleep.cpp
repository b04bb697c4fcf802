/*
 * Turns a script's sleep argument into whole milliseconds or an error text, and installs the sleep
 * function in a runtime with the outcome passed through js_context_catch.
 */
#include "zodovud/js/sleep.h"

#include "zodovud/js/catch.h"
#include "zodovud/js/value_debug.h"

#include <fmt/format.h>

#include <cmath>

namespace tw::zodovud::js {

std::expected<std::int64_t, std::string> sleep_millis_from_number(double value) {
  constexpr double kTwo63 = 9223372036854775808.0;
  // NaN has to leave first: it fails every comparison below and would reach the cast, which is
  // undefined for it.
  if (std::isnan(value)) return 0;
  if (value < -kTwo63) return std::unexpected(conversion_error_text("f64", "i64", "Underflow"));
  if (value > kTwo63) return std::unexpected(conversion_error_text("f64", "i64", "Overflow"));
  // 2^63 itself and the doubles just below it saturate.
  if (value >= kTwo63) return INT64_MAX;
  // The cast is defined because the value now lies in [-2^63, 2^63).
  return static_cast<std::int64_t>(std::trunc(value));
}

std::string sleep_negative_text(std::int64_t ms) {
  return fmt::format("timeout ms must be >= zero but got {}", ms);
}

boost::asio::awaitable<Result<void>> js_sleep_install(AsyncRuntime& runtime, std::string name) {
  auto result = co_await runtime.install_sleep(std::move(name)).async();
  co_return co_await js_context_catch(runtime, std::move(result));
}

}  // namespace tw::zodovud::js
