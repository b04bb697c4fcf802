#include "features/ext/jsbridge/repl.h"

#include "features/ext/jsbridge/repl_scripts.h"
#include "zodovud/js/catch.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

namespace tw::features::ext::jsbridge {

namespace {

namespace js = zodovud::js;

constexpr std::string_view kRewriteModuleName = "tw_repl_rewrite";

// The steps of a script evaluation, as the script runner numbers them.
constexpr int kStepCompile = 1;
constexpr int kStepListValueKeys = 3;
constexpr int kStepReadValue = 4;
constexpr int kStepStringify = 5;
constexpr int kStepReadStringified = 6;

Error step_error(const js::StepFailure& f, const std::string& ext) {
  switch (f.step) {
    case kStepCompile:
      return Error(fmt::format("js-ext-execute-code-catch ext.name={} error={}", ext,
                               js::wrapper_text(f.caught)));
    case kStepListValueKeys:
      return js::js_error_with_context(js::wrapper_text(f.caught), "js-ext-repl-object-keys");
    case kStepReadValue:
      return js::js_error_with_context(js::wrapper_text(f.caught), "js-ext-repl-object-get-value");
    case kStepStringify:
      return Error(fmt::format("js-ext-execute-code-json-stringify ext.name={} error={}", ext,
                               js::wrapper_text(f.caught)));
    case kStepReadStringified:
      return js::js_error_with_context(js::wrapper_text(f.caught),
                                       "js-ext-execute-code-json-stringify-to-string");
    default:  // the run itself, and an evaluation the instance's end cut short
      return js::js_error_with_context(js::wrapper_text(f.caught, "Exception"),
                                       fmt::format("js-ext-execute-code-await ext.name={}", ext));
  }
}

// ---- the helper instance ---------------------------------------------------------------------

// Building the helper (a context and the whole parser) costs ten times what a rewrite does, so
// one serves the process: the engine keeps it until its shutdown, and this only points at it.
std::mutex g_helper_mutex;
std::weak_ptr<js::AsyncRuntime> g_helper;

Error helper_error(std::string_view what, const js::StepFailure& f) {
  return Error(fmt::format("repl-await-rewrite-{} {}", what, f.caught.debug_text()));
}

}  // namespace

boost::asio::awaitable<Result<std::shared_ptr<js::AsyncRuntime>>> repl_await_helper() {
  {
    std::lock_guard lock(g_helper_mutex);
    if (auto helper = g_helper.lock()) co_return helper;
  }
  TW_CO_ASSIGN_OR_RETURN(std::shared_ptr<js::AsyncRuntime> helper,
                         co_await js::AsyncRuntime::create().async());
  TW_CO_RETURN_IF_ERROR(co_await helper->create_context().async(), "repl-await-rewrite");
  auto acorn =
      co_await helper->evaluate_script("acorn.js", std::string(repl_acorn_script()), false).async();
  if (!acorn) co_return fail(helper_error("acorn", acorn.error()));
  auto declared =
      co_await helper
          ->declare_module(std::string(kRewriteModuleName), std::string(repl_rewrite_module()))
          .async();
  if (!declared) co_return fail(helper_error("module", declared.error()));
  auto evaluated = co_await helper->evaluate_module(std::string(kRewriteModuleName), false).async();
  if (!evaluated) co_return fail(helper_error("module", evaluated.error()));
  std::lock_guard lock(g_helper_mutex);
  // Two first rewrites may have made a helper each; the one kept first serves all later ones.
  if (auto kept = g_helper.lock()) co_return kept;
  g_helper = helper;
  js::keep_until_shutdown(helper);
  co_return helper;
}

namespace {

// The code rewritten to await at its top level, or nullopt when it does not parse or does not
// await there (its own failure then stands).
boost::asio::awaitable<Result<std::optional<std::string>>> rewrite_top_level_await(
    const std::string& code) {
  std::string code_json;
  try {
    code_json = nlohmann::json(code).dump();
  } catch (const nlohmann::json::exception&) {
    // Not UTF-8: the engine's own refusal of it stands.
    co_return std::optional<std::string>();
  }
  TW_CO_ASSIGN_OR_RETURN(const auto helper, co_await repl_await_helper());
  std::vector<std::string> args;
  args.push_back(std::move(code_json));
  auto called =
      co_await helper
          ->call_default_export(std::string(kRewriteModuleName), "rewrite", std::move(args))
          .async();
  if (!called) co_return fail(helper_error("call", called.error()));
  auto reply = nlohmann::json::parse(called->value_or("null"), nullptr, false);
  if (reply.is_object() && reply.contains("source") && reply["source"].is_string()) {
    co_return std::optional<std::string>(reply["source"].get<std::string>());
  }
  co_return std::optional<std::string>();
}

boost::asio::awaitable<Result<std::string>> execute_steps(const js::ExtensionInstance& instance,
                                                          const std::string& code) {
  const std::string script_name(kReplScriptName);
  auto evaluated = co_await instance.runtime->evaluate_script(script_name, code, false).async();
  if (!evaluated && evaluated.error().step == kStepCompile &&

      evaluated.error().caught.kind == js::CaughtFailure::Kind::kException) {
    auto rewritten = co_await rewrite_top_level_await(code);
    if (!rewritten) {
      // The code never reached the instance: nothing is pending there.
      co_return fail(js::js_context_catch_rewrite(
          js::PendingValue{},
          Error(fmt::format("js-ext-execute-code-catch ext.name={} error={}", instance.module_name,
                            rewritten.error().debug_text()))));
    }
    if (*rewritten) {
      evaluated =
          co_await instance.runtime->evaluate_script(script_name, std::move(**rewritten), true)
              .async();
    }
  }
  if (!evaluated) {
    co_return fail(
        js::js_context_catch_rewrite(js::pending_of(evaluated.error().caught),
                                     step_error(evaluated.error(), instance.module_name)));
  }
  co_return evaluated->value_or(std::string(kReplNoValue));
}

}  // namespace

boost::asio::awaitable<Result<std::string>> jsbridge_repl_execute(
    const js::ExtensionInstance& instance, std::string code) {
  // The facade's steps take the script's exception as they fail; each failure is rewritten from
  // what they took, as js_context_catch would from what is pending.
  co_return co_await execute_steps(instance, code);
}

boost::asio::awaitable<Result<engine::ExecutionResult>> feature_ext_js_repl_execute_command(
    const engine::ReplTable& table, const engine::TraceDatabase& traces, std::string job_id,
    engine::Command command) {
  const auto start = std::chrono::steady_clock::now();
  TW_CO_ASSIGN_OR_RETURN(const auto entry, table.engine_repl_get_job_entry(job_id),
                         fmt::format("ext-repl-js-extension-get-error {}", job_id));
  if (!entry || !entry->instance) {
    co_return fail(fmt::format("ext-repl-js-extension-not-found {}", job_id));
  }
  std::string code = std::get<engine::ExecuteCode>(command).code;
  auto output = co_await jsbridge_repl_execute(*entry->instance, std::move(code));
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                          std::chrono::steady_clock::now() - start)
                          .count();

  engine::ExecutionResult result = engine::ExecutionSuccess{};
  if (output) {
    result = engine::ExecutionSuccess{std::move(*output)};
  } else {
    result = engine::ExecutionError{output.error().debug_text()};
  }
  engine::event::ExtensionReplCommand event;
  event.command = std::move(command);
  event.result = result;
  event.invocation_duration_microseconds = static_cast<std::uint64_t>(micros);
  std::vector<Result<engine::DebugTrace>> batch;
  batch.push_back(engine::debug_trace_new(entry->input_file_path, job_id, entry->extension_name,
                                          std::move(event)));

  // Written alone and at once, not through the instance's trace channel; a failed write is
  // reported there and leaves the reply as it is.
  co_await engine::debug_trace_insert(traces, batch);
  co_return result;
}

}  // namespace tw::features::ext::jsbridge
