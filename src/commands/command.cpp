/*
 * Takes a front-end call from the shell to its command body and sends the answer back. The
 * dispatcher turns the shell's request into a CommandRequest, and the registry scan moves it into
 * the matching handler. That handler either decodes and runs the body at once or wraps it in a
 * coroutine spawned on the async run time. Failures become text for the caller through copies of
 * the resolver, which stay usable after the request has been moved; escaped exceptions also go to
 * raise_escaped_exception. The registry is shared and constant once the dispatcher owns it.
 */
#include "commands/command.h"

#include "commands/handler.h"
#include "lib/runtime/runtime.h"
#include "lib/runtime/spawn_reported.h"

#include <fmt/format.h>

#include <cstring>

namespace tw::commands {

void CommandResolver::reply_json_text(std::string_view json_text) const {
  // The shell's responder carries parsed values; the writer's output always parses.
  auto value = Json::parse(json_text, nullptr, false);
  // Parsing runs with exceptions off, so malformed text comes back as a discarded value and is
  // answered as a failure that names the command.
  if (value.is_discarded()) {
    responder_.reply(fail(fmt::format("command {} wrote a result that is not JSON", command_)));
    return;
  }
  responder_.reply(std::move(value));
}

void CommandResolver::reply_error(std::string text) const {
  responder_.reply(fail(std::move(text)));
}

bool dispatch_command_registry(const CommandRegistry& registry, CommandRequest request) {
  // A view into request, so it is read before the move into the handler and not used after it.
  const std::string_view name = request.command;
  for (const auto& entry : registry) {
    if (entry.name.size() != name.size()) continue;
    if (std::memcmp(entry.name.data(), name.data(), name.size()) != 0) continue;
    return entry.handler(std::move(request));
  }
  return false;
}

std::string command_error_text(Error error) {
  return error.debug_text();
}

void AppBinding::bind(const std::shared_ptr<shell::App>& app) {
  std::lock_guard lock(mutex_);
  app_ = app;
}

std::weak_ptr<shell::App> AppBinding::app() const {
  std::lock_guard lock(mutex_);
  return app_;
}

shell::InvokeHandler make_command_dispatcher(CommandRegistry registry,
                                             std::shared_ptr<AppBinding> binding) {
  auto owned = std::make_shared<const CommandRegistry>(std::move(registry));
  return [owned, binding = std::move(binding)](shell::InvokeRequest r) -> bool {
    // The command name is needed twice, so it is copied here and again for the resolver instead of
    // being moved; a null binding gives an empty app handle.
    CommandRequest request{
        .command = r.command,
        .payload = std::move(r.args),
        .window = std::move(r.window),
        .app = binding ? binding->app() : std::weak_ptr<shell::App>{},
        .resolver = CommandResolver(r.command, std::move(r.responder)),
    };
    return dispatch_command_registry(*owned, std::move(request));
  };
}

namespace detail {

std::string invalid_args_text(std::string_view key, std::string_view command,
                              std::string_view detail) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, detail);
}

std::string missing_key_text(std::string_view command, std::string_view key) {
  return fmt::format("command {} missing required key {}", command, key);
}

std::string bytes_payload_text(std::string_view command, std::string_view key) {
  return fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                     command, key);
}

// Cuts quoted or backticked parts, with one space before them, out of a message: string "abc",
// expected becomes string, expected. A mark that is never closed removes the rest of the text.
std::string without_quoted_values(std::string_view message) {
  std::string out;
  out.reserve(message.size());
  for (std::size_t i = 0; i < message.size(); ++i) {
    const char c = message[i];
    if (c != '"' && c != '`') {
      out.push_back(c);
      continue;
    }
    // Skip to the closing mark; a backslash escapes the next character inside double quotes.
    std::size_t j = i + 1;
    while (j < message.size() && message[j] != c) {
      if (c == '"' && message[j] == '\\') ++j;
      ++j;
    }
    if (!out.empty() && out.back() == ' ') out.pop_back();
    // Lands on the closing mark, which the loop's own increment then steps over.
    i = j;
  }
  return out;
}

std::string missing_service_text(std::string_view key, std::string_view command) {
  return fmt::format("service `{}` of command `{}` is not registered as application state", key,
                     command);
}

std::string missing_app_text(std::string_view command) {
  return fmt::format("command {} has no application handle", command);
}

// The exception's message becomes the cause, so the text opens with command-failed-abnormally and
// the command's name.
std::string abnormal_end_text(std::string_view command, std::string_view what) {
  Error e{std::string(what)};
  e.context(fmt::format("command-failed-abnormally name={}", command));
  return command_error_text(std::move(e));
}

CommandRequest resolver_only(CommandRequest request) {
  return CommandRequest{.command = std::move(request.command),
                        .payload = Json(),
                        .window = {},
                        .app = {},
                        .resolver = std::move(request.resolver)};
}

// Has three outcomes: a failure for a bytes payload, null for an absent key or a payload that is
// not an object, and otherwise a pointer into the request's own JSON, valid only while that
// request lives.
Result<const Json*> payload_member(const DecodeState& s, std::string_view key) {
  if (std::holds_alternative<Bytes>(s.request.payload)) {
    return fail(invalid_args_text(key, s.command, bytes_payload_text(s.command, key)));
  }
  const Json& payload = std::get<Json>(s.request.payload);
  if (!payload.is_object()) return nullptr;
  auto it = payload.find(key);
  if (it == payload.end()) return nullptr;
  return &*it;
}

void spawn_command_task(std::string_view name, const CommandResolver& resolver,
                        boost::asio::awaitable<void> task);

namespace {

// The task of every task command. A body's exception answers the call with its text.
boost::asio::awaitable<void> command_task(std::shared_ptr<const CommandCore> core,
                                          CommandRequest request) {
  // Copied before the body can consume the request, so both catch blocks can still answer.
  const CommandResolver resolver = request.resolver;
  try {
    auto started = core->start(*core, DecodeState{core->name, request}, resolver);
    if (!started) {
      resolver.reply_error(started.error().message());
      co_return;
    }
    // The core and the request are parameters held in this coroutine's frame, so they stay alive
    // while the body is suspended.
    co_await std::move(*started);
  } catch (const std::exception& e) {
    raise_escaped_exception(std::current_exception(), std::source_location::current());
    resolver.reply_error(abnormal_end_text(core->name, e.what()));
  } catch (...) {
    raise_escaped_exception(std::current_exception(), std::source_location::current());
    resolver.reply_error(abnormal_end_text(core->name, "unknown exception"));
  }
}

void run_here(const CommandCore& core, CommandRequest request) {
  const CommandResolver resolver = request.resolver;
  try {
    core.run_here(core, DecodeState{core.name, request}, resolver);
  } catch (const std::exception& e) {
    raise_escaped_exception(std::current_exception(), std::source_location::current());
    resolver.reply_error(abnormal_end_text(core.name, e.what()));
  }
}

}  // namespace

// The core is shared because a detached task may still run after the handler has returned.
CommandHandler make_handler(CommandCore core) {
  auto shared = std::make_shared<const CommandCore>(std::move(core));
  return [shared](CommandRequest request) -> bool {
    if (shared->execution == CommandExecution::kCallingThread) {
      run_here(*shared, std::move(request));
      return true;
    }
    if (shared->execution == CommandExecution::kTaskWithoutArguments) {
      // Payload, window and app are released here, before the task exists.
      request = resolver_only(std::move(request));
    }
    // Taken before the call below, because argument evaluation order is unspecified and another
    // argument there moves request.
    const CommandResolver resolver = request.resolver;
    spawn_command_task(shared->name, resolver, command_task(shared, std::move(request)));
    return true;
  };
}

namespace {

// The task catches its own failures; this covers what escapes before its body's own guard.
boost::asio::awaitable<void> answered_on_escape(std::string_view name, CommandResolver resolver,
                                                boost::asio::awaitable<void> task) {
  try {
    co_await std::move(task);
  } catch (const std::exception& ex) {
    raise_escaped_exception(std::current_exception(), std::source_location::current());
    resolver.reply_error(abnormal_end_text(name, ex.what()));
  } catch (...) {
    raise_escaped_exception(std::current_exception(), std::source_location::current());
    resolver.reply_error(abnormal_end_text(name, "unknown exception"));
  }
}

}  // namespace

// Returns without waiting; the answer comes later from the task.
void spawn_command_task(std::string_view name, const CommandResolver& resolver,
                        boost::asio::awaitable<void> task) {
  runtime::spawn_reported(shell::async_runtime().executor(),
                          answered_on_escape(name, resolver, std::move(task)),
                          "command-task-failed");
}

}  // namespace detail

}  // namespace tw::commands
