// The two ways the configuration counts repeated work, as helpers for the tool downloader and
// the manifest refresh. A `..._retries` value counts repeats after the first attempt, so 0 still
// means one attempt; `fetch_attempts` counts attempts, so 0 means none at all (no request, no
// report). In both, the next attempt starts as soon as one fails: there is no pause.
//
//   auto r = attempt_with_retries(cfg.dependencies.download_retries,
//                                 [&](std::uint64_t n) { return download(url, n); });
//   std::optional<tw::Result<Manifest>> m = attempt_up_to(
//       cfg.remote_config_manifest.fetch_attempts, [&](std::uint64_t n) { return fetch(n); });
//   if (!m) { /* no attempt was made */ }
//
// `attempt(n)` gets the attempt's number, counted from 1, and returns anything that tests true
// on success (a tw::Result); the last attempt's result is returned. The co_ forms take an
// attempt that returns a boost::asio::awaitable of such a result.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>

namespace tw::zodovud::config {

// At most retries + 1 attempts (saturating at the largest count).
constexpr std::uint64_t attempts_for_retries(std::uint64_t retries) {
  return retries == std::numeric_limits<std::uint64_t>::max() ? retries : retries + 1;
}

template <class F>
auto attempt_up_to(std::uint64_t attempts, F&& attempt)
    -> std::optional<std::invoke_result_t<F&, std::uint64_t>> {
  std::optional<std::invoke_result_t<F&, std::uint64_t>> last;
  for (std::uint64_t n = 1; n <= attempts; ++n) {
    last.emplace(attempt(n));
    if (static_cast<bool>(*last)) break;
    if (n == std::numeric_limits<std::uint64_t>::max()) break;
  }
  return last;
}

template <class F>
auto attempt_with_retries(std::uint64_t retries, F&& attempt)
    -> std::invoke_result_t<F&, std::uint64_t> {
  return *attempt_up_to(attempts_for_retries(retries), attempt);
}

namespace attempts_internal {
template <class A>
struct AwaitableValue;
template <class T, class E>
struct AwaitableValue<boost::asio::awaitable<T, E>> {
  using type = T;
};
template <class F>
using Awaited = typename AwaitableValue<std::invoke_result_t<F&, std::uint64_t>>::type;
}  // namespace attempts_internal

template <class F>
auto co_attempt_up_to(std::uint64_t attempts, F attempt)
    -> boost::asio::awaitable<std::optional<attempts_internal::Awaited<F>>> {
  std::optional<attempts_internal::Awaited<F>> last;
  for (std::uint64_t n = 1; n <= attempts; ++n) {
    last.emplace(co_await attempt(n));
    if (static_cast<bool>(*last)) break;
    if (n == std::numeric_limits<std::uint64_t>::max()) break;
  }
  co_return last;
}

template <class F>
auto co_attempt_with_retries(std::uint64_t retries, F attempt)
    -> boost::asio::awaitable<attempts_internal::Awaited<F>> {
  auto last = co_await co_attempt_up_to(attempts_for_retries(retries), std::move(attempt));
  co_return std::move(*last);
}

}  // namespace tw::zodovud::config
