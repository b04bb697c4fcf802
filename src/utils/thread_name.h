// The program's own names for its threads.
//
// Reports and logs name the thread they were made on. Linux limits a kernel thread name to 15
// bytes, shorter than names such as "analytics-panic-hook-thread", so the program keeps the full
// name in a thread-local slot and gives the kernel a truncated copy. The main thread is named
// "main" here but keeps its process name at the OS level.
//
//   tw::set_current_thread_name("tarnwhistle-clipboard-monitor");
//   tw::current_thread_name();   // "tarnwhistle-clipboard-monitor"; "_unknown" where never set
#pragma once

#include <functional>
#include <memory>
#include <source_location>
#include <string>
#include <string_view>
#include <thread>

#include "utils/error.h"

namespace tw {

inline constexpr std::string_view kUnknownThreadName = "_unknown";

// Names the calling thread. `set_os_name` false keeps the kernel name (used for the main thread).
void set_current_thread_name(std::string_view name, bool set_os_name = true);
// The calling thread's program name, or "_unknown".
std::string current_thread_name();
// Marks the calling thread as the main thread and names it "main".
void name_main_thread();

// Starts a thread that names itself `name` before running `body`. An exception escaping `body` is
// caught at the thread's edge and raises the panic hook with `where`, so that a thread never takes
// the process down.
std::thread start_named_thread(std::string name, std::function<void()> body,
                               std::source_location where = std::source_location::current());

// A named thread whose body's escaping exception is caught at its edge and becomes its join's
// panic outcome.
class JoinHandle {
 public:
  JoinHandle() = default;
  JoinHandle(JoinHandle&&) = default;
  JoinHandle& operator=(JoinHandle&& other) noexcept;
  // A handle let go without a join leaves its thread running on its own.
  ~JoinHandle();

  // Fails with the system's text when the thread cannot be created.
  static Result<JoinHandle> spawn(std::string name, std::move_only_function<void()> body);
  // Waits for the thread; fails with `panic_key` when its body ended by an exception.
  Result<void> join(std::string_view panic_key);

 private:
  std::thread thread_;
  std::shared_ptr<bool> panicked_;
};

}  // namespace tw
