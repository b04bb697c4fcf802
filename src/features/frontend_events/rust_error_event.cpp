#include "features/frontend_events/rust_error_event.h"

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

std::mutex g_mutex;
std::shared_ptr<RustErrorEventSink> g_sink;

std::shared_ptr<RustErrorEventSink> installed() {
  std::lock_guard lock(g_mutex);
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
  mutable std::mutex mutex;
  std::vector<RustFrontendError> events;
};

ScopedRecordingRustErrors::ScopedRecordingRustErrors() : sink_(std::make_shared<Sink>()) {
  install_rust_error_event_sink(sink_);
}
ScopedRecordingRustErrors::~ScopedRecordingRustErrors() {
  install_rust_error_event_sink(nullptr);
}
std::vector<RustFrontendError> ScopedRecordingRustErrors::events() const {
  std::lock_guard lock(sink_->mutex);
  return sink_->events;
}

}  // namespace tw::features::frontend_events
