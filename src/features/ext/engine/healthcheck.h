// The health check of an extension's executables: every program that the extension's
// `prepareExecutables` declares is run with its declared arguments, one after the other, and
// judged by its exit code and, when given, a regular expression that its combined output
// (stdout, "\n", stderr) must match somewhere. One report per extension, one item per executable
// in ascending order of executable id; one bad executable never hides the others.
//
// An executable is a regular file with an execute bit (`fs_find_executable`). Each check run is
// bounded: a program still running after `HealthcheckOptions::timeout` (30 s) is killed with its
// process group and reported as an execution failure whose details name the time-out. A pattern
// that does not compile counts as absent. Where the check stops early, the report's `error`, like
// an execution failure's details, is the failure's report text: its outermost step, then
// "Caused by:" and the causes.
//
// The script side (the extension store, the temporary directory, the instance and its context,
// the `prepareExecutables` hook) is reached through `HealthcheckHost`; `EngineHealthcheckHost`
// is the engine's own, over the engine's context, with the extension store's read passed in.
//
//   EngineHealthcheckHost host(context, ext_store_get_extension);
//   auto report = co_await ext_healthcheck_extension_executables(host, "video", std::nullopt);
//   auto items = co_await ext_healthcheck_run_executables(runtime, specs, "ffmpeg");
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "features/ext/engine/engine_context.h"
#include "features/ext/jsbridge/models.h"
#include "features/ext/storage/extension.h"
#include "lib/runtime/runtime.h"
#include "platform/shell/path_resolver.h"
#include "utils/error.h"
#include "utils/wire/wire.h"
#include "zodovud/js/runtime.h"

namespace tw::features::ext::engine {

// --- reports (snake_case for the front end) ---------------------------------------------------

struct HealthcheckUnresolvedVariable {
  std::string reference;
  bool operator==(const HealthcheckUnresolvedVariable&) const = default;
};
struct HealthcheckSuccess {
  std::int32_t exit_code = 0;
  std::string output;
  bool operator==(const HealthcheckSuccess&) const = default;
};
struct HealthcheckNonExecutable {
  std::string details;
  bool operator==(const HealthcheckNonExecutable&) const = default;
};
struct HealthcheckError {
  std::optional<std::int32_t> exit_code;  // none: the process could not be run
  std::string output;
  std::string details;
  bool operator==(const HealthcheckError&) const = default;
};
struct ExtensionExecutableHealthcheckResultDto
    : std::variant<HealthcheckUnresolvedVariable, HealthcheckSuccess, HealthcheckNonExecutable,
                   HealthcheckError> {
  using variant::variant;
};

struct ExtensionExecutableHealthcheckItemDto {
  std::string executable_id;
  std::string executable;
  std::vector<std::string> args;
  ExtensionExecutableHealthcheckResultDto result;
  bool operator==(const ExtensionExecutableHealthcheckItemDto&) const = default;
};

struct ExtensionExecutablesHealthcheckDto {
  std::string extension_name;
  std::vector<ExtensionExecutableHealthcheckItemDto> items;
  std::optional<std::string> error;  // why the check could not run; `items` is then empty
  bool operator==(const ExtensionExecutablesHealthcheckDto&) const = default;
};

struct ExtensionExecutablesHealthcheckResponse {
  ExtensionExecutablesHealthcheckDto item;
};
struct ExtensionsExecutablesHealthcheckResponse {
  std::vector<ExtensionExecutablesHealthcheckDto> items;
};

constexpr auto wire_description(wire::For<ExtensionExecutableHealthcheckResultDto>) {
  using namespace wire;
  return internally_tagged<ExtensionExecutableHealthcheckResultDto>(
      "ExtensionExecutableHealthcheckResultDto", "type",
      variant<HealthcheckUnresolvedVariable>(
          "unresolved_variable", field("reference", &HealthcheckUnresolvedVariable::reference)),
      variant<HealthcheckSuccess>("success", field("exit_code", &HealthcheckSuccess::exit_code),
                                  field("output", &HealthcheckSuccess::output)),
      variant<HealthcheckNonExecutable>("non_executable",
                                        field("details", &HealthcheckNonExecutable::details)),
      variant<HealthcheckError>("error", field_omit_none("exit_code", &HealthcheckError::exit_code),
                                field("output", &HealthcheckError::output),
                                field("details", &HealthcheckError::details)));
}
constexpr auto wire_description(wire::For<ExtensionExecutableHealthcheckItemDto>) {
  using namespace wire;
  return record("ExtensionExecutableHealthcheckItemDto",
                field("executable_id", &ExtensionExecutableHealthcheckItemDto::executable_id),
                field("executable", &ExtensionExecutableHealthcheckItemDto::executable),
                field("args", &ExtensionExecutableHealthcheckItemDto::args),
                field("result", &ExtensionExecutableHealthcheckItemDto::result));
}
constexpr auto wire_description(wire::For<ExtensionExecutablesHealthcheckDto>) {
  using namespace wire;
  return record("ExtensionExecutablesHealthcheckDto",
                field("extension_name", &ExtensionExecutablesHealthcheckDto::extension_name),
                field("items", &ExtensionExecutablesHealthcheckDto::items),
                field_omit_none("error", &ExtensionExecutablesHealthcheckDto::error));
}
constexpr auto wire_description(wire::For<ExtensionExecutablesHealthcheckResponse>) {
  using namespace wire;
  return record("ExtensionExecutablesHealthcheckResponse",
                field("item", &ExtensionExecutablesHealthcheckResponse::item));
}
constexpr auto wire_description(wire::For<ExtensionsExecutablesHealthcheckResponse>) {
  using namespace wire;
  return record("ExtensionsExecutablesHealthcheckResponse",
                field("items", &ExtensionsExecutablesHealthcheckResponse::items));
}

// --- the check ---------------------------------------------------------------------------------

inline constexpr std::chrono::milliseconds kHealthcheckTimeout{30'000};

struct HealthcheckOptions {
  std::chrono::milliseconds timeout = kHealthcheckTimeout;
};

using ExtensionInstancePtr = std::shared_ptr<zodovud::js::ExtensionInstance>;

// The script side of a check. Each step's failure stops the check with its own text.
class HealthcheckHost {
 public:
  virtual ~HealthcheckHost() = default;
  // Whose blocking pool looks at the executables' files.
  virtual runtime::Runtime& runtime() = 0;
  // `ext_store_get_extension`: the stored extension, or the store's error.
  virtual boost::asio::awaitable<Result<Extension>> get_extension(std::string name) = 0;
  // `engine_create_job_temp_dir`: the run's temporary directory under "temporary-jsext".
  virtual boost::asio::awaitable<Result<std::string>> create_temp_dir(std::string run_name) = 0;
  // `js_extension_new` without a job binding: no console or hook events are recorded.
  virtual boost::asio::awaitable<Result<zodovud::js::JsExtensionSettings>> new_instance(
      const Extension& extension) = 0;
  // `engine_build_execution_context` with the temporary directory.
  virtual boost::asio::awaitable<Result<ExtensionInstancePtr>> build_context(
      zodovud::js::JsExtensionSettings settings, std::string temp_dir,
      const Extension& extension) = 0;
  // `jsbridge_prepare_executables`.
  virtual boost::asio::awaitable<Result<jsbridge::ExecutableSpecs>> prepare_executables(
      ExtensionInstancePtr instance) = 0;
};

// The engine's context behind the host: the record comes from its extension store, and its run
// time's blocking pool makes the temporary directory under its resolver's cache directory.
// Variables without a value stand as
// "$variable:unresolved:…" in the context, as in the import, so that the check reports them.
class EngineHealthcheckHost final : public HealthcheckHost {
 public:
  // `context` must outlive the host.
  explicit EngineHealthcheckHost(const EngineContext& context) : context_(context) {}

  runtime::Runtime& runtime() override;
  boost::asio::awaitable<Result<Extension>> get_extension(std::string name) override;
  boost::asio::awaitable<Result<std::string>> create_temp_dir(std::string run_name) override;
  boost::asio::awaitable<Result<zodovud::js::JsExtensionSettings>> new_instance(
      const Extension& extension) override;
  boost::asio::awaitable<Result<ExtensionInstancePtr>> build_context(
      zodovud::js::JsExtensionSettings settings, std::string temp_dir,
      const Extension& extension) override;
  boost::asio::awaitable<Result<jsbridge::ExecutableSpecs>> prepare_executables(
      ExtensionInstancePtr instance) override;

 private:
  const EngineContext& context_;
};

// "healthcheck_extension_{SipHash-1-3, keys 0, of the name's bytes and 0xFF}" without the random
// suffix; the run name appends "_" and four random letters or digits.
std::string healthcheck_run_name_prefix(std::string_view extension_name);

// Fails only when the extension cannot be read from the store; every later failure is the
// report's `error`.
boost::asio::awaitable<Result<ExtensionExecutablesHealthcheckDto>>
ext_healthcheck_extension_executables(HealthcheckHost& host, std::string extension_name,
                                      std::optional<std::string> executable_id,
                                      HealthcheckOptions options = {});

// Fails with "healthcheck-executable-not-found {id}" when an id is given and not declared.
boost::asio::awaitable<Result<std::vector<ExtensionExecutableHealthcheckItemDto>>>
ext_healthcheck_run_executables(runtime::Runtime& rt, jsbridge::ExecutableSpecs executables,
                                std::optional<std::string> executable_id,
                                HealthcheckOptions options = {});

}  // namespace tw::features::ext::engine
