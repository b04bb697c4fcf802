// The import command: one attempt at importing an extension from its manifest's source, with the
// failure kinds the user agreed to let through (absent or null: none). Every outcome of the
// pipeline is the answer, refusals included; an error of the pipeline is reported under
// "ext-import-extension-failure" with the source's label and answered "failure" with its report
// text.
//
//   co_await feature_ext_import_extension("/home/me/ext.json", std::nullopt, access, storage, app);
//   // {"status":"source_verification_failed"}
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "features/ext/engine/engine_access.h"
#include "features/ext/publishing/import_result.h"
#include "features/ext/storage/storage.h"
#include "platform/shell/shell.h"
#include "utils/error.h"

namespace tw::features::ext::commands {

boost::asio::awaitable<Result<publishing::ImportExtensionResult>> feature_ext_import_extension(
    std::string source, std::optional<std::vector<publishing::ImportExtensionFailureKind>> bypass,
    std::shared_ptr<engine::EngineAccess> handler, std::shared_ptr<storage::Storage> storage,
    std::shared_ptr<platform::shell::App> app);

}  // namespace tw::features::ext::commands
