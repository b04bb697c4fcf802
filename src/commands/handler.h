// Declaring a command: its parameters, its execution kind and its body, from which the command's
// handler (`register_command_handler`) is made.
//
// Parameters are decoded in declaration order and the first failure is the answer:
//   arg<T>("key")          a value read from the argument object by its key with the wire reader
//                          (std::optional<T>: a missing member and null are both none)
//   service<S>("name")     the application state of type S (a std::shared_ptr<S> for the body)
//   app_handle             the application handle (std::shared_ptr<shell::App>)
//   calling_window         the window whose web view sent the call (shell::Window)
// A task body is `boost::asio::awaitable<Result<R>>(decoded parameters...)`; a calling-thread body
// returns `Result<R>` at once.
//
//   command<CommandExecution::kTask>(
//       "feature_usersettings_set_hardware_acceleration_enabled", &set_hardware_acceleration,
//       arg<bool>("enabled"), service<UserSettingsStore>("store"));
#pragma once

#include "commands/command.h"
#include "utils/error.h"
#include "utils/panic_hook.h"
#include "utils/wire/wire.h"

#include <boost/asio/awaitable.hpp>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

namespace tw::commands {

template <class T>
struct Arg {
  std::string_view key;
};
// A value that can hold a secret: a refusal of it names where it failed, never what it held.
template <class T>
struct SecretArg {
  std::string_view key;
};
template <class S>
struct Service {
  std::string_view key;
};
struct AppHandle {};
struct CallingWindow {};

template <class T>
constexpr Arg<T> arg(std::string_view key) {
  return {key};
}
template <class T>
constexpr SecretArg<T> secret_arg(std::string_view key) {
  return {key};
}
template <class S>
constexpr Service<S> service(std::string_view key) {
  return {key};
}
inline constexpr AppHandle app_handle{};
inline constexpr CallingWindow calling_window{};

namespace detail {

// "invalid args `{key}` for command `{command}`: {detail}"
std::string invalid_args_text(std::string_view key, std::string_view command,
                              std::string_view detail);
// "command {command} missing required key {key}"
std::string missing_key_text(std::string_view command, std::string_view key);
std::string bytes_payload_text(std::string_view command, std::string_view key);
std::string missing_service_text(std::string_view key, std::string_view command);
std::string missing_app_text(std::string_view command);
// A reader's message with every quoted text (between "…" or `…`) taken out.
std::string without_quoted_values(std::string_view message);
// The answer of a body that ended by an exception: names the command and what was thrown.
std::string abnormal_end_text(std::string_view command, std::string_view what);
// Releases the request's payload, window and app, keeping only what the task needs.
CommandRequest resolver_only(CommandRequest request);

struct DecodeState {
  std::string_view command;
  const CommandRequest& request;
};

// The member `key` of the payload: nullptr when missing (or when the payload is not an object);
// an error for a bytes payload.
Result<const Json*> payload_member(const DecodeState& s, std::string_view key);

template <class T>
Result<T> decode(const Arg<T>& p, const DecodeState& s) {
  auto member = payload_member(s, p.key);
  if (!member) return std::unexpected(std::move(member).error());
  if (*member == nullptr) {
    if constexpr (wire::is_optional_v<T>) {
      return T{};
    } else {
      return fail(invalid_args_text(p.key, s.command, missing_key_text(s.command, p.key)));
    }
  }
  auto value = wire::read_value<T>(**member);
  if (!value) return fail(invalid_args_text(p.key, s.command, value.error().message()));
  return std::move(*value);
}

template <class T>
Result<T> decode(const SecretArg<T>& p, const DecodeState& s) {
  auto member = payload_member(s, p.key);
  if (!member) return std::unexpected(std::move(member).error());
  if (*member == nullptr)
    return fail(invalid_args_text(p.key, s.command, missing_key_text(s.command, p.key)));
  auto value = wire::read_value<T>(**member);
  if (!value) {
    return fail(
        invalid_args_text(p.key, s.command, without_quoted_values(value.error().message())));
  }
  return std::move(*value);
}

template <class S>
Result<std::shared_ptr<S>> decode(const Service<S>& p, const DecodeState& s) {
  auto app = s.request.app.lock();
  std::shared_ptr<S> found = app ? app->template try_state<S>() : nullptr;
  if (!found) return fail(missing_service_text(p.key, s.command));
  return found;
}

inline Result<std::shared_ptr<shell::App>> decode(const AppHandle&, const DecodeState& s) {
  auto app = s.request.app.lock();
  if (!app) return fail(missing_app_text(s.command));
  return app;
}

inline Result<shell::Window> decode(const CallingWindow&, const DecodeState& s) {
  return s.request.window;
}

template <class P>
using Decoded = typename decltype(decode(std::declval<const P&>(),
                                         std::declval<const DecodeState&>()))::value_type;

// A parameter of the table rebuilt from its key: every parameter holds its key or nothing.
template <class P>
P parameter_with_key(std::string_view key) {
  if constexpr (std::is_empty_v<P>) {
    return P{};
  } else {
    return P{key};
  }
}

template <class T>
ParameterInfo parameter_info(const Arg<T>& p) {
  return {ParameterInfo::Kind::kValue, p.key, !wire::is_optional_v<T>};
}
template <class T>
ParameterInfo parameter_info(const SecretArg<T>& p) {
  return {ParameterInfo::Kind::kValue, p.key, true};
}
template <class S>
ParameterInfo parameter_info(const Service<S>& p) {
  return {ParameterInfo::Kind::kService, p.key, true};
}
inline ParameterInfo parameter_info(const AppHandle&) {
  return {ParameterInfo::Kind::kAppHandle, {}, false};
}
inline ParameterInfo parameter_info(const CallingWindow&) {
  return {ParameterInfo::Kind::kCallingWindow, {}, false};
}

// Writes a body's result and answers; a result the writer cannot write answers the writer's
// message.
template <class R>
void reply_result(const CommandResolver& resolver, Result<R>&& result) {
  if (!result) {
    resolver.reply_error(command_error_text(std::move(result).error()));
    return;
  }
  if constexpr (std::is_void_v<R>) {
    resolver.reply_json_text("null");
  } else {
    std::string text;
    try {
      text = wire::write_json(*result);
    } catch (const std::exception& e) {
      resolver.reply_error(e.what());
      return;
    }
    resolver.reply_json_text(text);
  }
}

// Awaits a task body's run and answers with its result. One coroutine per result type, shared by
// every command that returns it.
template <class R>
boost::asio::awaitable<void> reply_when_done(CommandResolver resolver,
                                             boost::asio::awaitable<Result<R>> run) {
  auto result = co_await std::move(run);
  reply_result(resolver, std::move(result));
}

// What the handler of a command keeps. It is the same type for every command: only `start` and
// `run_here` are made per body type and parameter list, and commands of one signature share them.
struct CommandCore {
  using AnyBody = void (*)();
  std::string_view name;
  CommandExecution execution = CommandExecution::kTask;
  std::vector<std::string_view> keys;  // one per parameter, empty for context parameters
  AnyBody body = nullptr;
  // A task command: decodes the parameters and starts the body (the run that answers once
  // awaited), or refuses the parameters.
  Result<boost::asio::awaitable<void>> (*start)(const CommandCore&, const DecodeState&,
                                                const CommandResolver&) = nullptr;
  // A calling-thread command: decodes, runs and answers.
  void (*run_here)(const CommandCore&, const DecodeState&, const CommandResolver&) = nullptr;
};

// The handler of every command; command.cpp runs the task or the calling-thread body.
CommandHandler make_handler(CommandCore core);

// Decodes the parameters in order and calls `call` with the decoded values; the first failure is
// the answer.
template <class... P, class Call>
auto call_decoded(const CommandCore& core, const DecodeState& s, Call&& call)
    -> decltype(call(std::declval<Decoded<P>>()...)) {
  std::tuple<std::optional<Decoded<P>>...> slots;
  std::optional<Error> error;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    auto step = [&]<std::size_t J, class Q>(std::integral_constant<std::size_t, J>,
                                            std::type_identity<Q>) {
      if (error) return;
      auto r = decode(parameter_with_key<Q>(core.keys[J]), s);
      if (!r) {
        error = std::move(r).error();
      } else {
        std::get<J>(slots).emplace(std::move(*r));
      }
    };
    (step(std::integral_constant<std::size_t, I>{}, std::type_identity<P>{}), ...);
    (void)step;
  }
  (std::index_sequence_for<P...>{});
  if (error) return fail(std::move(*error));
  return std::apply([&](auto&... slot) { return call(std::move(*slot)...); }, slots);
}

// A task body's run outlives the decoded values it was called with, so it takes them by value.
template <class Body>
inline constexpr bool takes_values_v = false;
template <class R, class... A>
inline constexpr bool takes_values_v<R (*)(A...)> = (!std::is_reference_v<A> && ...);

template <class Body, class... P>
Result<boost::asio::awaitable<void>> start_task(const CommandCore& core, const DecodeState& s,
                                                const CommandResolver& resolver) {
  const auto body = reinterpret_cast<Body>(core.body);
  return call_decoded<P...>(core, s, [&](auto&&... args) -> Result<boost::asio::awaitable<void>> {
    return reply_when_done(resolver, body(std::move(args)...));
  });
}

template <class Body, class... P>
void run_on_calling_thread(const CommandCore& core, const DecodeState& s,
                           const CommandResolver& resolver) {
  const auto body = reinterpret_cast<Body>(core.body);
  auto done = call_decoded<P...>(core, s, [&](auto&&... args) -> Result<void> {
    reply_result(resolver, body(std::move(args)...));
    return {};
  });
  if (!done) resolver.reply_error(done.error().message());
}

}  // namespace detail

// The handler of one command, with its declaration. A body is a function: a coroutine returning
// `boost::asio::awaitable<Result<R>>` for a task, a function returning `Result<R>` for the calling
// thread.
template <CommandExecution E, class Body, class... P>
CommandRegistryEntry command(std::string_view name, Body body, P... params) {
  static_assert(E != CommandExecution::kTaskWithoutArguments || sizeof...(P) == 0,
                "a command that runs without arguments declares no parameters");
  static_assert(std::is_pointer_v<Body> && std::is_function_v<std::remove_pointer_t<Body>>,
                "a command's body is a function");
  detail::CommandCore core{.name = name,
                           .execution = E,
                           .keys = {detail::parameter_info(params).key...},
                           .body = reinterpret_cast<detail::CommandCore::AnyBody>(body)};
  static_assert(E == CommandExecution::kCallingThread || detail::takes_values_v<Body>,
                "a task body takes its parameters by value: its run outlives the decoding");
  if constexpr (E == CommandExecution::kCallingThread) {
    core.run_here = &detail::run_on_calling_thread<Body, P...>;
  } else {
    core.start = &detail::start_task<Body, P...>;
  }
  CommandDeclaration declaration{E, {detail::parameter_info(params)...}};
  return {name, detail::make_handler(std::move(core)), std::move(declaration)};
}

}  // namespace tw::commands
