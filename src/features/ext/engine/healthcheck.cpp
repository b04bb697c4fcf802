#include "features/ext/engine/healthcheck.h"

#include "lib/assets/siphash.h"

#include <algorithm>

#include <fmt/format.h>
#include <re2/re2.h>

#include "features/ext/engine/execution_context.h"
#include "features/ext/engine/iteration_records.h"
#include "features/ext/engine/js_extension.h"
#include "features/ext/jsbridge/hooks.h"
#include "service/osexec/run_to_completion.h"
#include "utils/random.h"
#include "zodovud/path/fs.h"

namespace tw::features::ext::engine {
namespace {

constexpr std::string_view kUnresolvedVariablePrefix = "$variable:unresolved";

bool bytes_less(const std::string& a, const std::string& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
  });
}

boost::asio::awaitable<ExtensionExecutableHealthcheckResultDto> check_one(
    runtime::Runtime& rt, const jsbridge::ExecutableSpec& spec, const HealthcheckOptions& options) {
  const std::string& path = spec.absolute_path;
  if (path.starts_with(kUnresolvedVariablePrefix)) {
    co_return HealthcheckUnresolvedVariable{path};
  }
  const auto executable = co_await zodovud::path::fs_find_executable(rt, path);
  if (!executable || !*executable) co_return HealthcheckNonExecutable{"Not executable"};

  service::osexec::ExecuteOptions execute_options;
  execute_options.timeout = options.timeout;
  auto ran = co_await service::osexec::executor_execute_command(path, spec.healthcheck.args,
                                                                execute_options);
  if (!ran) {
    // The report text: the outermost line names the program, the causes below say why (the OS
    // error, or "process-timed-out timeout_ms=30000").
    co_return HealthcheckError{std::nullopt, "", "Execution failed: " + ran.error().debug_text()};
  }
  const std::string combined = ran->stdout + "\n" + ran->stderr;
  if (ran->code != spec.healthcheck.exit_code) {
    co_return HealthcheckError{
        ran->code, combined,
        fmt::format("Wrong exit code {}, expected {}", ran->code, spec.healthcheck.exit_code)};
  }
  if (spec.healthcheck.combined_output_regex) {
    const std::string& pattern = *spec.healthcheck.combined_output_regex;
    RE2::Options re_options;
    re_options.set_log_errors(false);
    const RE2 re(pattern, re_options);
    if (re.ok() && !RE2::PartialMatch(combined, re)) {
      co_return HealthcheckError{
          ran->code, combined,
          fmt::format("Combined output validation failed, regex: {}, stdout: '{}', stderr: '{}'",
                      pattern, ran->stdout, ran->stderr)};
    }
  }
  co_return HealthcheckSuccess{ran->code, combined};
}

}  // namespace

std::string healthcheck_run_name_prefix(std::string_view extension_name) {
  // The name's bytes followed by 0xFF, as a string key is fed to the hash.
  std::string data(extension_name);
  data.push_back(static_cast<char>(0xFF));
  return fmt::format("healthcheck_extension_{}", assets::siphash_64(1, 3, 0, 0, data));
}

boost::asio::awaitable<Result<std::vector<ExtensionExecutableHealthcheckItemDto>>>
ext_healthcheck_run_executables(runtime::Runtime& rt, jsbridge::ExecutableSpecs executables,
                                std::optional<std::string> executable_id,
                                HealthcheckOptions options) {
  std::vector<std::pair<std::string, jsbridge::ExecutableSpec>> entries(executables.begin(),
                                                                        executables.end());
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto& a, const auto& b) { return bytes_less(a.first, b.first); });
  if (executable_id) {
    std::erase_if(entries, [&](const auto& e) { return e.first != *executable_id; });
    if (entries.empty()) {
      co_return fail(fmt::format("healthcheck-executable-not-found {}", *executable_id));
    }
  }
  std::vector<ExtensionExecutableHealthcheckItemDto> items;
  items.reserve(entries.size());
  for (const auto& [id, spec] : entries) {
    ExtensionExecutableHealthcheckResultDto result = co_await check_one(rt, spec, options);
    items.push_back(ExtensionExecutableHealthcheckItemDto{
        id, spec.absolute_path, spec.healthcheck.args, std::move(result)});
  }
  co_return items;
}

boost::asio::awaitable<Result<ExtensionExecutablesHealthcheckDto>>
ext_healthcheck_extension_executables(HealthcheckHost& host, std::string extension_name,
                                      std::optional<std::string> executable_id,
                                      HealthcheckOptions options) {
  TW_CO_ASSIGN_OR_RETURN(const auto extension, co_await host.get_extension(extension_name));
  ExtensionExecutablesHealthcheckDto report{extension.name, {}, std::nullopt};
  const auto stop = [&report](Error error) {
    // The report text, causes included: the outermost step alone rarely says what went wrong.
    report.error = error.debug_text();
    return report;
  };

  const std::string run_name =
      healthcheck_run_name_prefix(extension.name) + random_id_string("", 4);
  auto temp_dir = co_await host.create_temp_dir(run_name);
  if (!temp_dir) co_return stop(std::move(temp_dir).error().context("prepare-tmp-dir"));
  auto settings = co_await host.new_instance(extension);
  if (!settings) {
    co_return stop(std::move(settings).error().context(
        fmt::format("healthcheck-extension name={}", extension.name)));
  }
  auto ready = co_await host.build_context(std::move(*settings), *temp_dir, extension);

  if (!ready) co_return stop(std::move(ready).error().context("new-js-extension-error"));
  auto executables = co_await host.prepare_executables(*ready);
  ready->reset();
  if (!executables) {
    co_return stop(std::move(executables).error().context("prepare-executables-error"));
  }
  auto items = co_await ext_healthcheck_run_executables(host.runtime(), std::move(*executables),
                                                        std::move(executable_id), options);
  if (!items) co_return stop(std::move(items).error());
  report.items = std::move(*items);
  co_return report;
}

runtime::Runtime& EngineHealthcheckHost::runtime() {
  return context_.runtime;
}

boost::asio::awaitable<Result<Extension>> EngineHealthcheckHost::get_extension(std::string name) {
  co_return co_await storage::ext_store_get_extension(context_.extensions, std::move(name));
}

boost::asio::awaitable<Result<std::string>> EngineHealthcheckHost::create_temp_dir(
    std::string run_name) {
  co_return co_await engine_create_job_temp_dir(context_.runtime, context_.resolver,
                                                std::move(run_name));
}

boost::asio::awaitable<Result<zodovud::js::JsExtensionSettings>>
EngineHealthcheckHost::new_instance(const Extension& extension) {
  co_return co_await js_extension_new(std::nullopt, context_, extension);
}

boost::asio::awaitable<Result<ExtensionInstancePtr>> EngineHealthcheckHost::build_context(
    zodovud::js::JsExtensionSettings settings, std::string temp_dir, const Extension& extension) {
  std::optional<std::string> directory = std::move(temp_dir);
  co_return co_await engine_build_execution_context(std::move(settings), std::move(directory),
                                                    context_, extension, true, 0);
}

boost::asio::awaitable<Result<jsbridge::ExecutableSpecs>>
EngineHealthcheckHost::prepare_executables(ExtensionInstancePtr instance) {
  if (!instance) co_return fail("healthcheck-instance-missing");
  co_return co_await jsbridge::jsbridge_prepare_executables(*instance);
}

}  // namespace tw::features::ext::engine
