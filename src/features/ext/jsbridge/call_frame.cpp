#include "features/ext/jsbridge/call_frame.h"

#include "zodovud/js/catch.h"
#include "zodovud/js/modules.h"
#include "zodovud/js/value_debug.h"

#include <fmt/format.h>

#include <chrono>

namespace tw::features::ext::jsbridge {

namespace {

namespace js = zodovud::js;

// The steps of a hook call that this frame reports itself; the import steps before them are
// reported as the import reports them.
constexpr int kStepCall = 5;
constexpr int kStepAwaitPromise = 6;
constexpr int kStepConvertResult = 7;

Error step_error(const js::StepFailure& f, const js::ExtensionInstance& instance,
                 const std::string& hook, std::string_view type_name) {
  switch (f.step) {
    case kStepCall:
      return js::js_error_with_context(js::wrapper_text(f.caught),
                                       fmt::format("js-call-function {}", hook));
    case kStepAwaitPromise:
      return js::js_error_with_context(js::wrapper_text(f.caught, "Exception"),
                                       fmt::format("js-extension-await-promise {}", hook));
    case kStepConvertResult:

      return js::js_error_with_context(
          js::conversion_error_text("value", type_name, f.caught.debug_text()),
          fmt::format("js-extension {}", hook));
    default:
      return js::import_step_error(f, instance.module_name, hook);
  }
}

bool debug_mode_enabled(const js::ContextBase& base) {
  auto it = base.user_settings.find("debugModeEnabled");
  return it != base.user_settings.end() && it->is_boolean() && it->get<bool>();
}

class ChannelTraceSink final : public js::TraceEventSink {
 public:
  explicit ChannelTraceSink(TraceSender sender) : sender_(std::move(sender)) {}
  boost::asio::awaitable<void> send(std::unique_ptr<js::TraceBatch> batch) override {
    (void)co_await sender_.async_send(std::move(batch->events));
  }

 private:
  TraceSender sender_;
};

}  // namespace

std::shared_ptr<js::TraceEventSink> trace_sink_of(TraceSender sender) {
  return std::make_shared<ChannelTraceSink>(std::move(sender));
}

Error jsbridge_conversion_error(std::string_view type_name, const Error& reader_error,
                                std::string_view json) {
  return Error(js::conversion_error_text("json", type_name,
                                         fmt::format("{}: {}", reader_error.debug_text(), json)));
}

boost::asio::awaitable<Result<void>> jsbridge_call_hook(const js::ExtensionInstance& instance,
                                                        std::string hook,
                                                        std::optional<ExecutionContext> context,
                                                        ResultReader reader) {
  const auto start = std::chrono::steady_clock::now();
  const std::shared_ptr<js::TraceEventSink> trace = instance.trace_sink;

  // The context is written once, for the script, and its trace form read from that text (only
  // for an instance whose calls are traced): written twice, the context's records were read from
  // their JSON twice at every hook call. Values may be credentials and traces leave the machine
  // in clear: only the user's debug mode keeps them.
  nlohmann::json debug_args = nlohmann::json::array();
  std::vector<std::string> args;
  if (context) {
    args.push_back(execution_context_text(*context));
    if (trace) {
      debug_args.push_back(
          execution_context_trace_object(args.back(), debug_mode_enabled(instance.context_base)));
    }
  }
  context.reset();

  auto called =
      co_await instance.runtime->call_default_export(instance.module_name, hook, std::move(args))
          .async();
  Result<nlohmann::json> outcome = nlohmann::json();
  if (!called) {
    outcome = fail(
        js::js_context_catch_rewrite(js::pending_of(called.error().caught),
                                     step_error(called.error(), instance, hook, reader.type_name)));
  } else {
    const std::string text = called->value_or("null");
    auto read = reader.read(text);
    if (!read) {
      outcome = fail(js::js_context_catch_rewrite(
          js::PendingValue{}, Error(read.error()).context(fmt::format("js-extension {}", hook))));
    } else {
      outcome = std::move(*read);
    }
  }
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                          std::chrono::steady_clock::now() - start)
                          .count();

  if (trace) {
    engine::event::ExtensionJsMethodInvoked event;
    event.method = hook;
    event.args.assign(debug_args.begin(), debug_args.end());
    event.invocation_duration_microseconds = static_cast<std::uint64_t>(micros);
    if (outcome) {
      event.invocation_result = engine::JsInvocationSuccess{*outcome};
    } else {
      event.invocation_result = engine::JsInvocationError{outcome.error().debug_text()};
    }
    auto batch = std::make_unique<js::TraceBatch>();
    batch->events.emplace_back(std::move(event));
    // A receiver that is gone takes nothing; the call's result stands.
    co_await trace->send(std::move(batch));
  }
  TW_CO_RETURN_IF_ERROR(std::move(outcome));
  co_return Result<void>{};
}

}  // namespace tw::features::ext::jsbridge
