// The health checks of the executables that extensions declare: every installed extension, or one
// extension (optionally one of its executables). Each extension's check is the engine's own
// (features/ext/engine/healthcheck.h), run over the engine's context that `EngineAccess` hands
// out; nothing is cached, so every call re-reads the records and re-runs each script up to
// `prepareExecutables`.
//
// The all-extensions command checks one extension at a time, ordered by the lowered name, then
// the name, byte by byte. Only a record that cannot be read fails a command (for one deleted
// since the listing, the earlier reports are dropped); every other problem is part of the
// answer. A failure is reported as a non-fatal error under the command's key and answered with
// the failure itself.
//
//   co_await feature_ext_healthcheck_extension_executables("video", "ffmpeg", access, app);
//   // {"item":{"extension_name":"video","items":[{"executable_id":"ffmpeg",...}]}}
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "features/ext/engine/engine_access.h"
#include "features/ext/engine/healthcheck.h"
#include "platform/shell/shell.h"
#include "utils/error.h"

namespace tw::features::ext::commands {

boost::asio::awaitable<Result<engine::ExtensionsExecutablesHealthcheckResponse>>
feature_ext_healthcheck_all_extensions_executables(std::shared_ptr<engine::EngineAccess> access,
                                                   std::shared_ptr<platform::shell::App> app);

// "cli-extensions-store-extension-not-found {name}" when no extension has the name; an
// `executable_id` the extension does not declare is the report's `error`, not a failure.
boost::asio::awaitable<Result<engine::ExtensionExecutablesHealthcheckResponse>>
feature_ext_healthcheck_extension_executables(std::string extension_name,
                                              std::optional<std::string> executable_id,
                                              std::shared_ptr<engine::EngineAccess> access,
                                              std::shared_ptr<platform::shell::App> app);

}  // namespace tw::features::ext::commands
