/*
 * Hands a back-end failure to the one sink installed for the process, which logs it, shows it
 * through the shell or records it for a test. The sink pointer is guarded by g_mutex, but it is
 * copied out under the lock and called after release. A sink may therefore be replaced while
 * another thread is still inside the old one, and the copy keeps that one alive.
 */
#include "features/frontend_events/rust_error_event.h"

#include "features/frontend_events/missing_extension_variable_error.h"
#include "features/frontend_events/state.h"
#include "platform/shell/shell.h"

#include <spdlog/spdlog.h>

namespace tw::features::frontend_events {
namespace {

class LogSink final : public RustErrorEventSink {
 public:
  void emit(const std::shared_ptr<platform::shell::App>&, RustFrontendError event,
            const Error&) override {
    spdlog::error("front-end error {}: {}", event.key, event.details);
  }
};

class ShellSink final : public RustErrorEventSink {
 public:
  void emit(const std::shared_ptr<platform::shell::App>& app, RustFrontendError event,
            const Error& error) override {
    // Tested before the attention request, so a failure that is not shown does not bring the
    // window forward either.
    if (!app || error.is(kMissingExtensionVariableError)) return;
    frontend_events_request_user_attention(app);
    auto sent = app->emit(kRustErrorsEvent, nlohmann::json::parse(wire::write_json(event)));
    if (!sent) {
      spdlog::debug("{}",
                    std::move(sent).error().context("frontend-events-emit-rust-error").full_text());
    }
  }
};

std::mutex g_mutex;
std::shared_ptr<RustErrorEventSink> g_sink;

std::shared_ptr<RustErrorEventSink> installed() {
  std::lock_guard lock(g_mutex);
  // Null stands for the default, both before the first install and after
  // install_rust_error_event_sink(nullptr); the log sink is made on the next use.
  if (!g_sink) g_sink = std::make_shared<LogSink>();
  return g_sink;
}

}  // namespace

void emit_rust_error_event(const std::shared_ptr<platform::shell::App>& app, std::string_view key,
                           const Error& error, std::string details) {
  try {
    installed()->emit(app, RustFrontendError{std::string(key), std::move(details)}, error);
  } catch (...) {
    // Showing a failure never fails the caller.
  }
}

std::shared_ptr<RustErrorEventSink> shell_rust_error_event_sink() {
  return std::make_shared<ShellSink>();
}

void install_rust_error_event_sink(std::shared_ptr<RustErrorEventSink> sink) {
  std::lock_guard lock(g_mutex);
  g_sink = std::move(sink);
}

class ScopedRecordingRustErrors::Sink final : public RustErrorEventSink {
 public:
  void emit(const std::shared_ptr<platform::shell::App>&, RustFrontendError event,
            const Error&) override {
    std::lock_guard lock(mutex);
    events.push_back(std::move(event));
  }
  // Producers may emit from several threads while the test reads, so both sides take this lock.
  mutable std::mutex mutex;
  std::vector<RustFrontendError> events;
};

ScopedRecordingRustErrors::ScopedRecordingRustErrors() : sink_(std::make_shared<Sink>()) {
  install_rust_error_event_sink(sink_);
}
ScopedRecordingRustErrors::~ScopedRecordingRustErrors() {
  // Goes back to the logging default, not to a sink that was installed before this scope.
  install_rust_error_event_sink(nullptr);
}
std::vector<RustFrontendError> ScopedRecordingRustErrors::events() const {
  std::lock_guard lock(sink_->mutex);
  return sink_->events;
}

}  // namespace tw::features::frontend_events
