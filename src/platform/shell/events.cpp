/*
 * Delivers named events with a JSON payload to the listeners registered on an App, and can keep a
 * bounded log of what was emitted. Both emit forms end in emit_impl, which checks the name,
 * gathers the matching callbacks under mutex_ and calls them after releasing it, on the emitting
 * thread and before it returns. The listener table, the log with its byte count and the failures
 * set for tests all share that mutex.
 */
#include "platform/shell/events.h"

#include "platform/shell/app.h"
#include "platform/shell/window_impl.h"

#include <fmt/format.h>

namespace tw::platform::shell {

bool is_valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

namespace {

// What a logged payload holds on to, counted for the large ones: the text of a string payload.
std::size_t payload_bytes(const Json& payload) {
  return payload.is_string() ? payload.get_ref<const std::string&>().size() : 0;
}

}  // namespace

Result<void> App::emit(std::string_view event, Json payload) {
  return emit_impl(std::nullopt, event, std::move(payload));
}

Result<void> App::emit_to(std::string_view label, std::string_view event, Json payload) {
  return emit_impl(std::string(label), event, std::move(payload));
}

Result<void> App::emit_impl(std::optional<std::string> target, std::string_view event,
                            Json payload) {
  if (!is_valid_event_name(event))
    return fail(fmt::format(
        "invalid event name `{}`: only letters, digits, '-', '/', ':' and '_' are allowed", event));
  std::vector<std::function<void(const Json&)>> hear;
  {
    std::lock_guard lock(mutex_);
    // A failure set without an event name hits every emit, one set with a name only that event. A
    // failed emit is neither logged nor delivered.
    if (emit_failure_ && (!emit_failure_event_ || *emit_failure_event_ == event))
      return fail(*emit_failure_);
    if (keep_emitted_) {
      emitted_payload_bytes_ += payload_bytes(payload);
      emitted_.push_back({target, std::string(event), payload});
      // The oldest entries go first. The byte limit alone does not remove the last entry, so a
      // single payload larger than the limit stays readable until the next emit.
      while (emitted_.size() > kEmittedLogEvents ||
             (emitted_.size() > 1 && emitted_payload_bytes_ > kEmittedLogPayloadBytes)) {
        emitted_payload_bytes_ -= payload_bytes(emitted_.front().payload);
        emitted_.pop_front();
      }
    }
    for (const auto& [_, l] : listeners_) {
      if (l.event != event) continue;
      // Skipped only when both sides name a target and the two differ: an emit to "main" reaches
      // listeners for "main" and those without a target, and an emit without a target reaches
      // every listener of the event.
      if (target && l.target && *l.target != *target) continue;
      // Copied so that the calls happen without the lock: a listener may then call listen,
      // unlisten or emit itself.
      hear.push_back(l.fn);
    }
  }
  for (auto& fn : hear)
    fn(payload);
  return {};
}

std::uint64_t App::listen(std::string event, std::function<void(const Json&)> listener,
                          std::optional<std::string> target) {
  std::lock_guard lock(mutex_);
  const auto id = next_listener_++;
  listeners_.emplace(id, Listener{std::move(event), std::move(target), std::move(listener)});
  return id;
}

Result<std::uint64_t> App::try_listen(std::string event,
                                      std::function<void(const Json&)> listener) {
  {
    // The inner scope ends the lock before listen takes mutex_ again.
    std::lock_guard lock(mutex_);
    if (listen_failure_) return fail(*listen_failure_);
  }
  return listen(std::move(event), std::move(listener));
}

void App::set_listen_failure_for_tests(std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  listen_failure_ = std::move(text);
}

void App::unlisten(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  listeners_.erase(id);
}

std::size_t App::listener_count(std::string_view event) const {
  std::lock_guard lock(mutex_);
  std::size_t n = 0;
  for (const auto& [_, l] : listeners_)
    n += l.event == event;
  return n;
}

void App::set_emit_failure_for_tests(std::optional<std::string> text,
                                     std::optional<std::string> event) {
  std::lock_guard lock(mutex_);
  emit_failure_ = std::move(text);
  emit_failure_event_ = std::move(event);
}

std::vector<EmittedEvent> App::emitted() const {
  std::lock_guard lock(mutex_);
  return {emitted_.begin(), emitted_.end()};
}

void App::clear_emitted() {
  std::lock_guard lock(mutex_);
  emitted_.clear();
  emitted_payload_bytes_ = 0;
}

void App::keep_emitted_events(bool keep) {
  // Declared before the lock and so destroyed after it: the old payloads are freed once mutex_ is
  // released.
  std::deque<EmittedEvent> dropped;
  std::lock_guard lock(mutex_);
  keep_emitted_ = keep;
  if (keep) return;
  dropped.swap(emitted_);
  emitted_payload_bytes_ = 0;
}

}  // namespace tw::platform::shell
