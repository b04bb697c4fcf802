// The native sleep function of extension scripts: `sleep(ms)` returns a promise settled after
// `ms` milliseconds on the instance's own executor, without blocking other work.
//
// `sleep_millis_from_number` is the argument rule (fraction cut toward zero, NaN as 0, the
// signed 64-bit range checked), kept apart from the engine so that it is tested on its own.
//
//   TW_CO_RETURN_IF_ERROR(co_await js_sleep_install(runtime, "__sleep"));
//   sleep_millis_from_number(1.9);      // 1
//   sleep_millis_from_number(INFINITY); // error "Error converting from js 'f64' into type 'i64':
//   Overflow"
#pragma once

#include "utils/error.h"
#include "zodovud/js/engine.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <string>

namespace tw::zodovud::js {

// The whole-millisecond count of a sleep argument, or the conversion error text.
std::expected<std::int64_t, std::string> sleep_millis_from_number(double value);

// The rejection text for a negative count.
std::string sleep_negative_text(std::int64_t ms);

// Installs sleep as the global `name`, passing a failure through js_context_catch.
boost::asio::awaitable<Result<void>> js_sleep_install(AsyncRuntime& runtime, std::string name);

}  // namespace tw::zodovud::js
