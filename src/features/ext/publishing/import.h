// Importing an extension from an import manifest: the manifest read from an "https://" address
// or a file, its code written in it or downloaded, the code's origin judged against the signed
// registry, the record built from the code, the name gates, a validation run, and on success the
// publisher, the extension's link, the record and the preferred extension of its media type.
//
// Every gate that refuses answers an `ImportExtensionResult` after its analytics report; the
// user may let some through on a retry with their kind in `bypass`, and each attempt runs whole.
// An error inside a step is returned as the error; the import command turns it into "failure".
//
// Two rules keep an unverified import from taking more than it was allowed:
// - The publisher stored for a verified import is the registry's record that vouched for the
//   key, never the manifest's unsigned `id`, `name` and `url`.
// - Nothing an unverified extension names is started before the user has seen its command lines:
//   its first validation skips the health checks and answers `CommandWarning` with the
//   executables' health-check lines among the examples. The store's review memory
//   (storage/import_reviews.h) keeps the digest of the code shown per source, and the retry that
//   accepts the review goes on only with that same code; a success forgets the source.
// - An import let through unverified never rewrites a stored publisher of another key: it fails
//   with "ext-import-publisher-key-conflict publisher_id={id}" before the record is built.
//
//   ImportServices services{.config = config, .engine = access, .store = store, .runtime = rt};
//   TW_CO_ASSIGN_OR_RETURN(auto result,
//                          co_await ext_import_extension(services, source, {"conflict"}));
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "features/ext/engine/engine_access.h"
#include "features/ext/engine/healthcheck.h"
#include "features/ext/publishing/import_result.h"
#include "features/ext/storage/extension_from_code.h"
#include "features/ext/storage/storage.h"
#include "lib/runtime/runtime.h"
#include "utils/error.h"
#include "zodovud/config/models.h"

namespace tw::features::ext::publishing {

inline constexpr char kImportReadManifestKey[] = "ext-import-read-manifest";
inline constexpr char kImportCleanupKey[] = "cli-extensions-store-import-cleanup-error";

// The publisher of an extension whose manifest names none, stored once the user let that
// through.
storage_publishers::Publisher ext_import_local_publisher();

struct ImportOptions {
  // The bound on the module load and each hook call, in the record build and the validation.
  std::chrono::milliseconds step_timeout = storage::kScriptStepTimeout;
  engine::HealthcheckOptions healthcheck;
};

// What an import reaches of the program. Everything referenced must outlive the call.
struct ImportServices {
  const zodovud::config::TarnwhistleConfig& config;
  // The engine's real job pieces, for the validation run.
  const engine::EngineAccess& engine;
  // The extension store; its manifest store's HTTP client fetches the manifest, the code and the
  // registry.
  storage::Storage store;
  // Reads the manifest file on its blocking pool.
  runtime::Runtime& runtime;
  ImportOptions options = {};
};

// Reports one refused gate: a non-fatal error whose text is the key, with `properties`.
void ext_import_report_failure(const char* key, nlohmann::json properties);

// The import's last step, storing, in order: the installed extension of the record's name when
// `replace` (deleted whole), the publisher with the record's link, the record with its variables
// reset, and the record as its media type's preferred extension. When the record cannot be
// stored, what was written for it goes again (record, link, variable rows) and the upsert's
// failure is returned; a failure of that clean-up is returned instead, under kImportCleanupKey.
boost::asio::awaitable<Result<void>> ext_import_store_extension(
    storage::Storage store, const storage::Extension& record,
    storage_publishers::Publisher publisher, storage_publishers::VerificationStatus status,
    bool replace);

boost::asio::awaitable<Result<ImportExtensionResult>> ext_import_extension(
    ImportServices services, std::string source, std::vector<ImportExtensionFailureKind> bypass);

}  // namespace tw::features::ext::publishing
