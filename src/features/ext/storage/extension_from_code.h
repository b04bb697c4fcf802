// Building an extension's record from its module code: the code is loaded in a short-lived script
// runtime named "tmp_extension_" + the decimal SipHash-1-3 (zero keys) of the code's bytes and one
// byte 0xFF, asked for its `extensionMetadata` and `extensionVariables` with no variable values,
// the name checked, and the `Extension` assembled with the kind and import source the caller
// gives. Nothing is stored; the predefined refresh and the import write the record.
//
// The hooks see what job hooks see on this system: `osName` "linux", `osVersion` the kernel
// release's first three numbers ("Unknown" when it cannot be read), `osArch` "x86_64", no
// `temporaryDirectory`, `jobIterationIndex` 0, and the three user-setting flags as stored. The
// runtime gets the built-in [js.settings] limits, never the user's.
//
// Module code comes from outside, so the module load and each hook call is bounded
// (kScriptStepTimeout). Past the bound the step is cancelled, which stops its script through the
// host's interrupt, the runtime is released and the step fails with
// "js-hook-timed-out hook={hook} timeout_ms={n}" ("module" for the load) under the step's key.
//
//   auto e = co_await ext_store_extension_from_code(code, store, config.js.settings,
//                                                   "imported_extension", ExtensionKind::external,
//                                                   ImportSource::url);
//   // failures: "cli-extensions-init-error {label}", "cli-extensions-store-extension-metadata-
//   // error {label}", "cli-extensions-store-extension-name-error",
//   // "cli-extensions-store-extension-variables-error {label}", "ext-storage-init"
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "features/ext/storage/extension.h"
#include "features/ext/storage/script_step_bound.h"
#include "features/ext/storage/storage.h"
#include "utils/error.h"
#include "zodovud/config/models.h"

namespace tw::features::ext::storage {

struct ExtensionFromCodeOptions {
  std::chrono::milliseconds step_timeout = kScriptStepTimeout;
};

// "tmp_extension_" + the code's hash in decimal.
std::string ext_store_temporary_module_name(std::string_view code);

boost::asio::awaitable<Result<Extension>> ext_store_extension_from_code(
    std::string code, Storage store, zodovud::config::JsSettingsConfig defaults,
    std::string source_label, ExtensionKind kind, std::optional<ImportSource> import_source,
    ExtensionFromCodeOptions options = {});

}  // namespace tw::features::ext::storage
