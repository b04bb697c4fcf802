// The hook call frame: every call of an extension hook goes through `jsbridge_call_function`,
// which writes the context, calls the hook of the module's default export (plain or async),
// reads the settled value into the typed result through its JSON text, rewrites failures from
// the caught script exception and, when the instance has a trace channel, records the call as
// an `ExtensionJsMethodInvoked` event whose duration includes the wait for the instance.
//
//   auto stages = co_await jsbridge_call_function<Stages>(instance, "prepareStages", context);
//   // failure: "js-context-catch js-exception=JsException(message='boom', ...) error=..."
#pragma once

#include "features/ext/engine/debug_event.h"
#include "features/ext/jsbridge/context.h"
#include "utils/channel.h"
#include "utils/error.h"
#include "zodovud/js/runtime.h"

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw::zodovud::js {

// The records of one trace batch; the host carries them to the engine without looking inside.
struct TraceBatch {
  std::vector<features::ext::engine::InnerEvent> events;
};

}  // namespace tw::zodovud::js

namespace tw::features::ext::jsbridge {

// The channel that carries an instance's trace events to the engine's forwarding task; an
// instance holds one (or none) in its `trace_sink`, made by `trace_sink_of`.
using TraceSender = Sender<std::vector<engine::InnerEvent>>;
std::shared_ptr<zodovud::js::TraceEventSink> trace_sink_of(TraceSender sender);

// How the result of one hook is read: the type's name for conversion errors, and a reader from
// the JSON text that keeps the typed value and gives its trace form.
struct ResultReader {
  std::string_view type_name;
  std::function<Result<nlohmann::json>(std::string_view json)> read;
};

// The untyped frame. `context` absent: the hook is called with no argument and the debug
// arguments are the empty list.
boost::asio::awaitable<Result<void>> jsbridge_call_hook(
    const zodovud::js::ExtensionInstance& instance, std::string hook,
    std::optional<ExecutionContext> context, ResultReader reader);

template <class R>
struct ResultTypeName;
#define TW_JSBRIDGE_RESULT_NAME(T, NAME)            \
  template <>                                       \
  struct ResultTypeName<T> {                        \
    static constexpr std::string_view value = NAME; \
  };
TW_JSBRIDGE_RESULT_NAME(bool, "bool")
TW_JSBRIDGE_RESULT_NAME(std::vector<std::string>, "list of strings")
TW_JSBRIDGE_RESULT_NAME(ExecutableSpecs, "map of ExecutableSpec")
TW_JSBRIDGE_RESULT_NAME(Stages, "Stages")
TW_JSBRIDGE_RESULT_NAME(OnNewLineResult, "OnNewLineResult")
TW_JSBRIDGE_RESULT_NAME(OnExitResult, "OnExitResult")
TW_JSBRIDGE_RESULT_NAME(Metadata, "Metadata")
TW_JSBRIDGE_RESULT_NAME(VariableSpecs, "map of VariableSpec")
#undef TW_JSBRIDGE_RESULT_NAME

// Reads `json` as R; the failure is the conversion error "from json" to R with the reader's
// message and the text itself.
template <class R>
Result<R> jsbridge_read_result(std::string_view json);
Error jsbridge_conversion_error(std::string_view type_name, const Error& reader_error,
                                std::string_view json);

template <class R>
Result<R> jsbridge_read_result(std::string_view json) {
  auto r = wire::read_json<R>(json);
  if (!r) return fail(jsbridge_conversion_error(ResultTypeName<R>::value, r.error(), json));
  return r;
}

template <class R>
boost::asio::awaitable<Result<R>> jsbridge_call_function(
    const zodovud::js::ExtensionInstance& instance, std::string hook,
    std::optional<ExecutionContext> context) {
  std::optional<R> value;
  ResultReader reader{ResultTypeName<R>::value,
                      [&value](std::string_view json) -> Result<nlohmann::json> {
                        value = TW_TRY(jsbridge_read_result<R>(json));
                        return nlohmann::json::parse(wire::write_json(*value));
                      }};
  TW_CO_RETURN_IF_ERROR(co_await jsbridge_call_hook(instance, std::move(hook), std::move(context),
                                                    std::move(reader)));
  co_return std::move(*value);
}

}  // namespace tw::features::ext::jsbridge
