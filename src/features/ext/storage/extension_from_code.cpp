/*
 * Turns module code into a record by running it once in a throwaway script runtime. The user's
 * flags and the platform tools are read first, since the runtime is made from them; then come the
 * load, the metadata hook, the name check and the variables hook. Each of these steps uses what
 * the one before it gave, and a failing Result ends the coroutine there, so the caller gets a
 * whole record or an error, never a partly filled one.
 */
#include "features/ext/storage/extension_from_code.h"

#include <utility>
#include <variant>

#include <fmt/format.h>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include "features/ext/jsbridge/context.h"
#include "features/ext/jsbridge/hooks.h"
#include "features/ext/jsbridge/models.h"
#include "features/ext/storage/script_step_bound.h"
#include "features/ext/storage_js/storage.h"
#include "features/usersettings/storage.h"
#include "lib/assets/siphash.h"
#include "zodovud/js/runtime.h"

namespace tw::features::ext::storage {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

// The name depends on the code alone, so equal code gets an equal name on each build. Script
// errors carry this name, which lets a failure be matched to its module text.
std::string ext_store_temporary_module_name(std::string_view code) {
  // The code's bytes followed by 0xFF, as a string key is fed to the hash.
  std::string data(code);
  data.push_back(static_cast<char>(0xFF));
  return fmt::format("tmp_extension_{}", assets::siphash_64(1, 3, 0, 0, data));
}

asio::awaitable<Result<Extension>> ext_store_extension_from_code(
    std::string code, Storage store, zodovud::config::JsSettingsConfig defaults,
    std::string source_label, ExtensionKind kind, std::optional<ImportSource> import_source,
    ExtensionFromCodeOptions options) {
  const std::string module_name = ext_store_temporary_module_name(code);

  // These three reads give plain values, not Results, so an unreadable flag does not fail the
  // build. Stored text that is not JSON for hardware acceleration, for example, reads as false.
  jsbridge::UserSettings settings;
  settings.hardware_acceleration_enabled =
      co_await usersettings::storage::usersettings_get_hardware_acceleration_enabled(
          store.user_settings());
  settings.debug_mode_enabled =
      co_await usersettings::storage::usersettings_get_jobs_debug_mode_enabled(
          store.user_settings());
  settings.retry_larger_outputs_enabled =
      co_await usersettings::storage::usersettings_get_retry_larger_outputs_enabled(
          store.user_settings());
  const auto environment = jsbridge::execution_environment_current(std::nullopt, 0);

  zodovud::js::JsExtensionSettings js;
  TW_CO_ASSIGN_OR_RETURN(js.platform_tools,
                         co_await storage_js::js_storage_get_platform_tools_config(store.scripts()),
                         "ext-storage-init");
  js.runtime_config.memory_limit = defaults.default_memory_limit;
  js.runtime_config.max_stack_size = defaults.default_max_stack_size;
  js.runtime_config.gc_threshold = defaults.default_gc_threshold;
  auto base = jsbridge::context_base_of(environment, settings, nlohmann::json::object());

  // `code` is passed without a move because the record still needs it at the end. The call is
  // handed on unawaited so that the bound covers the load.
  auto created = zodovud::js::js_runtime_new(std::move(js), std::move(base), module_name, code);
  TW_CO_ASSIGN_OR_RETURN(
      auto instance,
      co_await script_step_bounded(std::move(created), "module", options.step_timeout),
      fmt::format("cli-extensions-init-error {}", source_label));

  auto metadata_call = jsbridge::jsbridge_extension_metadata(*instance);
  TW_CO_ASSIGN_OR_RETURN(
      auto metadata,
      co_await script_step_bounded(std::move(metadata_call), "extensionMetadata",
                                   options.step_timeout),
      fmt::format("cli-extensions-store-extension-metadata-error {}", source_label));
  // Checked before the second hook, so a module with a refused name never gets to run
  // `extensionVariables`.
  TW_CO_RETURN_IF_ERROR(jsbridge::extension_name_validate(metadata.name),
                        "cli-extensions-store-extension-name-error");

  auto variables_call = jsbridge::jsbridge_extension_variables(*instance);
  TW_CO_ASSIGN_OR_RETURN(
      auto variables,
      co_await script_step_bounded(std::move(variables_call), "extensionVariables",
                                   options.step_timeout),
      fmt::format("cli-extensions-store-extension-variables-error {}", source_label));
  // Both hook calls worked on `*instance`, so it cannot go earlier. The record is filled after
  // this point, so `metadata` and `variables` must not refer into the runtime.
  instance.reset();

  Extension record{.kind = kind,
                   .supported_media_type = metadata.supported_media_type,
                   .version = metadata.version,
                   .name = std::move(metadata.name),
                   .description = std::move(metadata.description),
                   .url = std::move(metadata.url),
                   .import_source = import_source,
                   .code_js = std::move(code),
                   .variables = std::move(variables)};
  co_return record;
}

}  // namespace tw::features::ext::storage
