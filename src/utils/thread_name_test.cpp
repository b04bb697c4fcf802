#include "utils/thread_name.h"

#include <pthread.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace tw {
namespace {

TEST(ThreadNameTest, UnnamedNamedAndTruncatedForTheKernel) {
  std::string unnamed, full;
  char kernel[32] = {};
  std::thread plain([&] { unnamed = current_thread_name(); });
  plain.join();
  EXPECT_EQ(unnamed, "_unknown");

  std::thread named = start_named_thread("analytics-panic-hook-thread", [&] {
    full = current_thread_name();
    pthread_getname_np(pthread_self(), kernel, sizeof kernel);
  });
  named.join();
  EXPECT_EQ(full, "analytics-panic-hook-thread");
  EXPECT_STREQ(kernel, "analytics-panic");
}

TEST(ThreadNameTest, MainThreadIsMainWithoutRenamingTheProcess) {
  char before[32] = {}, after[32] = {};
  std::string name;
  std::thread t([&] {
    pthread_getname_np(pthread_self(), before, sizeof before);
    name_main_thread();
    pthread_getname_np(pthread_self(), after, sizeof after);
    name = current_thread_name();
  });
  t.join();
  EXPECT_EQ(name, "main");
  EXPECT_STREQ(before, after);
}

TEST(ThreadNameTest, ExceptionInANamedThreadDoesNotEndTheProcess) {
  // An escaping exception would call std::terminate; instead the thread logs it under its name.
  auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(8);
  auto previous = spdlog::default_logger();
  spdlog::set_default_logger(std::make_shared<spdlog::logger>("thread-name-test", sink));
  struct Case {
    std::function<void()> body;
    std::string logged;
  };
  const Case cases[] = {
      {[] { throw std::runtime_error("boom"); }, "thread thrower ended by an exception: boom"},
      {[] { throw 7; }, "thread thrower ended by an unknown exception"},
  };
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    bool ran_to_throw = false;
    auto t = start_named_thread("thrower", [&] {
      ran_to_throw = true;
      c.body();
    });
    t.join();
    EXPECT_TRUE(ran_to_throw);
    expected.push_back(c.logged);
  }
  spdlog::set_default_logger(previous);
  std::vector<std::string> seen;
  for (const auto& m : sink->last_raw())
    seen.emplace_back(m.payload.data(), m.payload.size());
  EXPECT_EQ(seen, expected);
}

}  // namespace
}  // namespace tw
