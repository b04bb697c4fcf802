/*
 * Keeps a name per thread and runs thread bodies inside a catch-all, because an exception that
 * leaves a thread's function ends the process. Both ways of starting a thread set the name before
 * the body runs, so a report raised from the catch block already finds it. `JoinHandle` also
 * shares a flag with its thread, which `join` reads once the thread has ended.
 */
#include "utils/thread_name.h"

#include "utils/panic_hook.h"

#include <pthread.h>

#include <exception>
#include <optional>
#include <system_error>

namespace tw {
namespace {
thread_local std::optional<std::string> t_name;
}

void set_current_thread_name(std::string_view name, bool set_os_name) {
  t_name.emplace(name);
  if (set_os_name) {
    // The kernel keeps at most 15 bytes plus the terminator.
    std::string os_name(name.substr(0, 15));
    pthread_setname_np(pthread_self(), os_name.c_str());
  }
}

std::string current_thread_name() {
  return t_name ? *t_name : std::string(kUnknownThreadName);
}

void name_main_thread() {
  set_current_thread_name("main", /*set_os_name=*/false);
}

std::thread start_named_thread(std::string name, std::function<void()> body,
                               std::source_location where) {
  return std::thread([name = std::move(name), body = std::move(body), where] {
    set_current_thread_name(name);
    try {
      body();
    } catch (...) {
      raise_escaped_exception(std::current_exception(), where);
    }
  });
}

Result<JoinHandle> JoinHandle::spawn(std::string name, std::move_only_function<void()> body) {
  JoinHandle handle;
  // Shared ownership lets a detached thread still set the flag after its handle is gone.
  handle.panicked_ = std::make_shared<bool>(false);
  try {
    handle.thread_ = std::thread(
        [name = std::move(name), body = std::move(body), panicked = handle.panicked_]() mutable {
          set_current_thread_name(name);
          try {
            body();
          } catch (...) {
            raise_escaped_exception(std::current_exception(), std::source_location::current());
            *panicked = true;
          }
        });
  } catch (const std::system_error& e) {
    return fail(e.code().message());
  }
  return handle;
}

JoinHandle& JoinHandle::operator=(JoinHandle&& other) noexcept {
  if (this != &other) {
    // Assigning to a `std::thread` that is still joinable would terminate the process.
    if (thread_.joinable()) thread_.detach();
    thread_ = std::move(other.thread_);
    panicked_ = std::move(other.panicked_);
  }
  return *this;
}

JoinHandle::~JoinHandle() {
  if (thread_.joinable()) thread_.detach();
}

Result<void> JoinHandle::join(std::string_view panic_key) {
  // A default, moved-from or already joined handle succeeds here, before `panicked_`, which may be
  // null, is read.
  if (!thread_.joinable()) return {};
  thread_.join();
  // The finished join makes the thread's write visible, so a plain bool is enough.
  if (*panicked_) return fail(std::string(panic_key));
  return {};
}

}  // namespace tw
