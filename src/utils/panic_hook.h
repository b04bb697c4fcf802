// The process-wide panic hook: what runs on the failing thread when a failure escapes its task,
// its thread or the process (an exception at a task or thread edge, or std::terminate).
//
// The slot holds one hook. `take_panic_hook` gives the installed one and puts the default back;
// `set_panic_hook` replaces it. The default writes one line to standard error. Edges raise the
// hook with `raise_panic` (a message and the edge's call site) or `raise_escaped_exception`
// (the message is the exception's what(), none for other payloads).
//
//   auto previous = tw::take_panic_hook();
//   tw::set_panic_hook([previous](const tw::PanicInfo& info) { previous(info); log(info); });
#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <source_location>
#include <string>

namespace tw {

struct PanicInfo {
  std::optional<std::string> message;  // none: the payload was not a text
  std::optional<std::source_location> location;
};

using PanicHookFn = std::function<void(const PanicInfo&)>;

// Writes "panic on thread {name} at {file}:{line}:{column}: {message}" to standard error.
void default_panic_hook(const PanicInfo& info);

PanicHookFn take_panic_hook();
void set_panic_hook(PanicHookFn hook);

// Runs the installed hook on the calling thread. Never throws; a hook that throws is ignored.
void raise_panic(const PanicInfo& info);
void raise_escaped_exception(const std::exception_ptr& e, std::source_location where);

// The message of an escaped exception: its what(), none when it is not a std::exception.
std::optional<std::string> panic_message_of(const std::exception_ptr& e);

}  // namespace tw
