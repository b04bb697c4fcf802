/*
 * Checks the program's own thread name against the one the kernel holds, each time on a fresh
 * thread so that the test runner's thread keeps its names.
 */
#include "utils/thread_name.h"

#include <pthread.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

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
  // The lambda writes to this function's locals, so they are read only after the join.
  named.join();
  EXPECT_EQ(full, "analytics-panic-hook-thread");
  // The first 15 bytes of the full name.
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

}  // namespace
}  // namespace tw
