// Run events and front-end events of the shell. A run event (ready, exit requested, exit)
// reaches the plug-ins and the run callback, and an exit request may be prevented. Front-end
// events go to every window or to one label, under a name of letters, digits, '-', '/', ':' and
// '_'; every emitted one is kept for tests to read.
//
//   TW_TRY(app.emit("jobs-changed", Json::object()));
//   auto id = app.listen("jobs-changed", [](const Json& payload) { /* ... */ });
#pragma once

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tw::platform::shell {

using Json = nlohmann::json;

enum class RunEventKind { kReady, kExitRequested, kExit };

struct RunEvent {
  RunEventKind kind;
  std::optional<int> code;  // kExitRequested: the requested code (none: last window closed)

  // Copies share the flag.
  std::shared_ptr<bool> prevented = std::make_shared<bool>(false);
  void prevent_exit() const { *prevented = true; }
  bool exit_prevented() const { return *prevented; }
};

struct EmittedEvent {
  std::optional<std::string> target;  // nothing: every window
  std::string event;
  Json payload;
};

// True when `name` is non-empty and holds only letters, digits, '-', '/', ':' and '_'.
bool is_valid_event_name(std::string_view name);

}  // namespace tw::platform::shell
