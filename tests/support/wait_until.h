// Polls a condition that background work makes true, for tests that cannot await that work:
// true as soon as `done` holds, false once `timeout` has passed without it.
//
//   ASSERT_TRUE(tw::testing::wait_until([&] { return manager->calls().size() == 2; }));
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace tw::testing {

inline bool wait_until(const std::function<bool()>& done,
                       std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace tw::testing
