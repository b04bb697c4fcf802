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
    if (emit_failure_) return fail(*emit_failure_);
    emitted_.push_back({target, std::string(event), payload});
    for (const auto& [_, l] : listeners_) {
      if (l.event != event) continue;
      if (target && l.target && *l.target != *target) continue;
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

void App::unlisten(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  listeners_.erase(id);
}

void App::set_emit_failure_for_tests(std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  emit_failure_ = std::move(text);
}

std::vector<EmittedEvent> App::emitted() const {
  std::lock_guard lock(mutex_);
  return emitted_;
}

void App::clear_emitted() {
  std::lock_guard lock(mutex_);
  emitted_.clear();
}

}  // namespace tw::platform::shell
