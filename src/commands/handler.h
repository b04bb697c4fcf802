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

template <class... P>
Result<std::tuple<Decoded<P>...>> decode_all(const DecodeState& s, const std::tuple<P...>& params) {
  std::tuple<std::optional<Decoded<P>>...> slots;
  std::optional<Error> error;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    auto step = [&]<std::size_t J>(std::integral_constant<std::size_t, J>) {
      if (error) return;
      auto r = decode(std::get<J>(params), s);
      if (!r) {
        error = std::move(r).error();
      } else {
        std::get<J>(slots).emplace(std::move(*r));
      }
    };
    (step(std::integral_constant<std::size_t, I>{}), ...);
    (void)step;
  }
  (std::index_sequence_for<P...>{});
  if (error) return fail(std::move(*error));
  return std::apply([](auto&... slot) { return std::tuple<Decoded<P>...>(std::move(*slot)...); },
                    slots);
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

template <class Body, class... P>
boost::asio::awaitable<void> command_task(std::string_view name, CommandRequest request, Body body,
                                          std::tuple<P...> params) {
  const CommandResolver resolver = request.resolver;
  try {
    auto decoded = decode_all(DecodeState{name, request}, params);
    if (!decoded) {
      resolver.reply_error(decoded.error().message());
      co_return;
    }
    auto run = std::apply(body, std::move(*decoded));
    auto result = co_await std::move(run);
    reply_result(resolver, std::move(result));
  } catch (const std::exception& e) {
    raise_escaped_exception(std::current_exception(), std::source_location::current());
    resolver.reply_error(abnormal_end_text(name, e.what()));
  } catch (...) {
    raise_escaped_exception(std::current_exception(), std::source_location::current());
    resolver.reply_error(abnormal_end_text(name, "unknown exception"));
  }
}

void spawn_command_task(std::string_view name, const CommandResolver& resolver,
                        boost::asio::awaitable<void> task);

template <class Body, class... P>
void run_on_calling_thread(std::string_view name, CommandRequest request, const Body& body,
                           const std::tuple<P...>& params) {
  const CommandResolver resolver = request.resolver;
  try {
    auto decoded = decode_all(DecodeState{name, request}, params);
    if (!decoded) return resolver.reply_error(decoded.error().message());
    reply_result(resolver, std::apply(body, std::move(*decoded)));
  } catch (const std::exception& e) {
    raise_escaped_exception(std::current_exception(), std::source_location::current());
    resolver.reply_error(abnormal_end_text(name, e.what()));
  }
}

}  // namespace detail

// The handler of one command, with its declaration.
template <CommandExecution E, class Body, class... P>
CommandRegistryEntry command(std::string_view name, Body body, P... params) {
  static_assert(E != CommandExecution::kTaskWithoutArguments || sizeof...(P) == 0,
                "a command that runs without arguments declares no parameters");
  CommandDeclaration declaration{E, {detail::parameter_info(params)...}};
  CommandHandler handler = [name, body,
                            params = std::tuple<P...>(params...)](CommandRequest request) -> bool {
    if constexpr (E == CommandExecution::kCallingThread) {
      detail::run_on_calling_thread(name, std::move(request), body, params);
    } else {
      if constexpr (E == CommandExecution::kTaskWithoutArguments) {
        request = detail::resolver_only(std::move(request));
      }
      const CommandResolver resolver = request.resolver;
      detail::spawn_command_task(name, resolver,
                                 detail::command_task(name, std::move(request), body, params));
    }
    return true;
  };
  return {name, std::move(handler), std::move(declaration)};
}

}  // namespace tw::commands
