/*
 * Keeps one replaceable hook behind a mutex and runs it, or the default, for each failure
 * reported. An empty slot stands for the default, so taking a hook only has to empty the slot. An
 * escaped exception is first turned into an optional message, then goes the same way as a panic
 * raised directly. Exceptions end here rather than reach the raising edge.
 */
#include "utils/panic_hook.h"

#include "utils/thread_name.h"

#include <fmt/format.h>

#include <cstdio>
#include <memory>
#include <mutex>

namespace tw {
namespace {

std::mutex g_hook_mutex;
// Held by shared pointer so that a hook runs outside the lock: a slow hook on one thread never
// holds another thread's panic.
std::shared_ptr<const PanicHookFn> g_hook;

std::shared_ptr<const PanicHookFn> installed() {
  std::lock_guard lock(g_hook_mutex);
  return g_hook;
}

}  // namespace

void default_panic_hook(const PanicInfo& info) {
  // The line is built whole and written with a single call, so that lines from two threads do not
  // mix.
  const std::string line =
      info.location ? fmt::format("panic on thread {} at {}:{}:{}: {}\n", current_thread_name(),
                                  info.location->file_name(), info.location->line(),
                                  info.location->column(), info.message.value_or("unknown_panic"))
                    : fmt::format("panic on thread {} at unknown_location:0:0: {}\n",
                                  current_thread_name(), info.message.value_or("unknown_panic"));
  std::fputs(line.c_str(), stderr);
}

PanicHookFn take_panic_hook() {
  std::shared_ptr<const PanicHookFn> taken;
  {
    std::lock_guard lock(g_hook_mutex);
    taken.swap(g_hook);
  }
  if (!taken) return default_panic_hook;
  return *taken;
}

void set_panic_hook(PanicHookFn hook) {
  // An empty function is stored as null, which selects the default; calling an empty std::function
  // would throw instead.
  auto held = hook ? std::make_shared<const PanicHookFn>(std::move(hook)) : nullptr;
  std::lock_guard lock(g_hook_mutex);
  g_hook = std::move(held);
}

void raise_panic(const PanicInfo& info) {
  try {
    // This copy of the pointer keeps the hook alive if another thread replaces it meanwhile. The
    // mutex is already free, so a hook may itself take or set the hook.
    if (auto hook = installed())
      (*hook)(info);
    else
      default_panic_hook(info);
  } catch (...) {
  }
}

std::optional<std::string> panic_message_of(const std::exception_ptr& e) {
  // Rethrowing a null exception_ptr is undefined, so null is answered first.
  if (!e) return std::nullopt;
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return std::string(ex.what());
  } catch (...) {
    return std::nullopt;
  }
}

void raise_escaped_exception(const std::exception_ptr& e, std::source_location where) {
  // Making the message copies a string, which can throw before raise_panic's own handler is in
  // place.
  try {
    raise_panic(PanicInfo{panic_message_of(e), where});
  } catch (...) {
  }
}

}  // namespace tw
