// The command registry: how a front-end call finds its command, and how each command's handler
// decodes the call, runs the body and answers.
//
// A `CommandRequest` is one call as the shell delivers it; `dispatch_command_registry` finds the
// entry whose name equals the call's command byte for byte and hands the request to its handler.
// A handler is built from a declaration (handler.h): the command's value, service and context
// parameters, its execution kind and its body. Every call is answered exactly once through its
// `CommandResolver`: success with the JSON text of the result, failure with one text.
//
//   CommandRegistry registry = build_command_registry();
//   builder.invoke_handler(make_command_dispatcher(std::move(registry), binding));
#pragma once

#include "platform/shell/shell.h"
#include "utils/error.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tw::commands {

namespace shell = platform::shell;
using Json = nlohmann::json;
using Bytes = std::vector<std::uint8_t>;

// The one-shot answer of a call; copies share it, and only the first answer counts. Safe to use
// from any thread.
class CommandResolver {
 public:
  CommandResolver(std::string command, shell::Responder responder)
      : command_(std::move(command)), responder_(std::move(responder)) {}

  // Success: `json_text` is one JSON value, as the result writer produced it.
  void reply_json_text(std::string_view json_text) const;
  // Failure: the text reaches the front end as a JSON string.
  void reply_error(std::string text) const;
  bool replied() const { return responder_.replied(); }
  const std::string& command() const { return command_; }

 private:
  std::string command_;
  shell::Responder responder_;
};

// One front-end call, moved from the dispatcher to the handler and on into the command's task.
struct CommandRequest {
  std::string command;
  // The program's front end always sends a JSON object of arguments.
  std::variant<Json, Bytes> payload;
  // The calling window; through `app` the application handle.
  shell::Window window;
  std::weak_ptr<shell::App> app;
  CommandResolver resolver;
};

enum class CommandExecution {
  // The whole request moves into a detached task on the async run time.
  kTask,
  // Only the resolver moves into the task; the rest is released in the handler.
  kTaskWithoutArguments,
  // Decoded, run and answered inside the handler, on the calling (main) thread.
  kCallingThread,
};

// What the table says of one parameter; kept next to the handler for tests and diagnostics.
struct ParameterInfo {
  enum class Kind { kValue, kService, kAppHandle, kCallingWindow };
  Kind kind;
  std::string_view key;  // empty for context parameters
  bool required = false;
};

struct CommandDeclaration {
  CommandExecution execution = CommandExecution::kTask;
  std::vector<ParameterInfo> parameters;
};

// Takes the request by value and answers handled (always yes for a registered command).
using CommandHandler = std::function<bool(CommandRequest)>;

struct CommandRegistryEntry {
  std::string_view name;
  CommandHandler handler;
  CommandDeclaration declaration;
};

using CommandRegistry = std::vector<CommandRegistryEntry>;

// The first entry whose name equals `request.command` exactly (lengths first, then bytes) takes
// the request; when none does, the request is released unanswered and the answer is "not
// handled", so the shell answers "Command {name} not found".
bool dispatch_command_registry(const CommandRegistry& registry, CommandRequest request);

// The failure text of a command body's error: the outermost context, then, when there are
// causes, a blank line, "Caused by:" and one line per cause (four blanks for a single cause;
// numbered in five right-aligned columns for several; continued lines indented to match).
std::string command_error_text(Error error);

// Where requests find the application handle. The shell hands the dispatcher the calling window
// only, so the start binds the app here before any window exists.
class AppBinding {
 public:
  void bind(const std::shared_ptr<shell::App>& app);
  std::weak_ptr<shell::App> app() const;

 private:
  mutable std::mutex mutex_;
  std::weak_ptr<shell::App> app_;
};

// The shell's invoke handler: owns the registry, turns each shell request into a
// `CommandRequest` and dispatches it.
shell::InvokeHandler make_command_dispatcher(CommandRegistry registry,
                                             std::shared_ptr<AppBinding> binding);

}  // namespace tw::commands
