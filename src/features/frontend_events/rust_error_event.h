// Showing a back-end failure to the user: `emit_rust_error_event` asks the main window for the
// user's attention and sends "tarnwhistle-rust-errors" with {key, details} to every view. The
// setup hook installs the shell's sink that does so before any producer runs; until then the
// default sink writes one log line, and tests install the recording sink. A failure whose chain
// holds a missing extension variable is not shown: its notice is already queued.
//
//   emit_rust_error_event(app, "observe-executor-events-trigger", error, error.debug_text());
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "utils/error.h"
#include "utils/wire/wire.h"

namespace tw::platform::shell {
class App;
}

namespace tw::features::frontend_events {

struct RustFrontendError {
  std::string key;
  std::string details;
  bool operator==(const RustFrontendError&) const = default;
};

inline constexpr std::string_view kRustErrorsEvent = "tarnwhistle-rust-errors";

constexpr auto wire_description(wire::For<RustFrontendError>) {
  using namespace wire;
  return record("RustFrontendError", field("key", &RustFrontendError::key),
                field("details", &RustFrontendError::details));
}

class RustErrorEventSink {
 public:
  virtual ~RustErrorEventSink() = default;
  // Must not block; exceptions are caught by the caller and dropped.
  virtual void emit(const std::shared_ptr<platform::shell::App>& app, RustFrontendError event,
                    const Error& error) = 0;
};

// Never fails and never throws.
void emit_rust_error_event(const std::shared_ptr<platform::shell::App>& app, std::string_view key,
                           const Error& error, std::string details);

// Replaces the process-wide sink; nullptr restores the logging default.
void install_rust_error_event_sink(std::shared_ptr<RustErrorEventSink> sink);

// The program's sink: nothing for a missing extension variable; otherwise the attention request
// on the main window, then the event to every view. A failed emit is logged and dropped, since
// every caller drops it.
std::shared_ptr<RustErrorEventSink> shell_rust_error_event_sink();

// Keeps every event while it is installed.
class ScopedRecordingRustErrors {
 public:
  ScopedRecordingRustErrors();
  ~ScopedRecordingRustErrors();
  ScopedRecordingRustErrors(const ScopedRecordingRustErrors&) = delete;
  ScopedRecordingRustErrors& operator=(const ScopedRecordingRustErrors&) = delete;
  std::vector<RustFrontendError> events() const;

 private:
  class Sink;
  std::shared_ptr<Sink> sink_;
};

}  // namespace tw::features::frontend_events
