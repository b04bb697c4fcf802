/*
 * Tests the hook slot through real threads: what a hook receives when an exception escapes a named
 * thread, what the default writes once a hook is taken, and that a throwing hook does no harm. The
 * slot is shared by the whole process, so a test that installs a hook also has to clear or restore
 * it. RecordingHook does this by scope, and copies each report under a mutex because the hook runs
 * on the failing thread.
 */
#include "utils/panic_hook.h"

#include <gtest/gtest.h>

#include <mutex>
#include <source_location>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "utils/thread_name.h"

namespace tw {
namespace {

struct Seen {
  std::optional<std::string> message;
  std::string file;
  unsigned line = 0;
  unsigned column = 0;
  std::string thread;
};

// Installs a hook that keeps what it sees, and puts the slot's previous hook back at the end.
class RecordingHook {
 public:
  RecordingHook() : previous_(take_panic_hook()) {
    set_panic_hook([this](const PanicInfo& info) {
      std::lock_guard lock(mutex_);
      seen_.push_back({info.message, info.location ? info.location->file_name() : "",
                       info.location ? info.location->line() : 0,
                       info.location ? info.location->column() : 0, current_thread_name()});
    });
  }
  // Runs before the members are destroyed, so the slot no longer holds a lambda that points at
  // this object when they go. Threads that may raise the hook must be joined by then.
  ~RecordingHook() { set_panic_hook(previous_); }
  std::vector<Seen> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  PanicHookFn previous_;
  std::mutex mutex_;
  std::vector<Seen> seen_;
};

TEST(PanicHookTest, AnExceptionEscapingANamedThreadRaisesTheHookWithTheStartsCallSite) {
  struct Case {
    std::function<void()> body;
    std::optional<std::string> message;
  };
  const Case cases[] = {
      {[] { throw std::runtime_error("boom"); }, "boom"},
      {[] { throw 7; }, std::nullopt},
  };
  for (const auto& c : cases) {
    RecordingHook hook;
    // Must stay directly above the start call: the expected line is this one plus one.
    const auto here = std::source_location::current();
    auto t = start_named_thread("thrower", [&] { c.body(); });
    // The hook runs on the thread itself, so after the join its report is complete.
    t.join();
    const auto seen = hook.seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].message, c.message);
    // Relative to the source tree: no build-machine path is compiled in.
    EXPECT_EQ(seen[0].file, "src/utils/panic_hook_test.cpp");
    EXPECT_EQ(seen[0].line, here.line() + 1);
    EXPECT_GT(seen[0].column, 0u);
    EXPECT_EQ(seen[0].thread, "thrower");
  }
}

TEST(PanicHookTest, TakeLeavesTheDefaultThatWritesOneLine) {
  bool ran = false;
  set_panic_hook([&](const PanicInfo&) { ran = true; });
  // Also takes the lambda out of the slot, which matters because it refers to the local `ran`.
  PanicHookFn taken = take_panic_hook();
  taken(PanicInfo{});
  EXPECT_TRUE(ran);

  // Cleared so that the last check proves the taken hook is not run by the panics below.
  ran = false;
  struct Case {
    PanicInfo info;
    std::string line;
  };
  const auto where = std::source_location::current();
  const Case cases[] = {
      {{"boom", where},
       "panic on thread worker at src/utils/panic_hook_test.cpp:" + std::to_string(where.line()) +
           ":" + std::to_string(where.column()) + ": boom\n"},
      {{std::nullopt, std::nullopt},
       "panic on thread worker at unknown_location:0:0: unknown_panic\n"},
  };
  for (const auto& c : cases) {
    std::string written;
    // A thread of its own lets the test choose the name in the line without renaming the test's
    // thread.
    std::thread t([&] {
      set_current_thread_name("worker");
      ::testing::internal::CaptureStderr();
      raise_panic(c.info);
      written = ::testing::internal::GetCapturedStderr();
    });
    t.join();
    EXPECT_EQ(written, c.line);
  }
  EXPECT_FALSE(ran);
}

TEST(PanicHookTest, AThrowingHookIsContained) {
  // Used only to put the previous hook back at the end; its recording lambda is replaced on the
  // next line.
  RecordingHook restore;
  set_panic_hook([](const PanicInfo&) { throw std::runtime_error("hook failed"); });
  EXPECT_NO_THROW(raise_escaped_exception(std::make_exception_ptr(std::runtime_error("x")),
                                          std::source_location::current()));
}

}  // namespace
}  // namespace tw
