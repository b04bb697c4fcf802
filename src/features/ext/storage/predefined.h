// The predefined extensions: module scripts published with detached signatures, listed in the
// [cli_extensions] configuration and installed from there.
//
// `ext_store_refresh_predefined` treats the configured entries one after another. Each costs one
// conditional signature request; the module is fetched, verified and installed only when the
// entry has no record or its signature changed. While an entry's record is installed, a failed
// fetch, check or build is reported as a refresh fallback and the entry kept; without a record
// it ends the refresh. Every request goes through the HTTP client of the manifest store that the
// script-storage view holds.
//
// `ext_store_init` is the catalogue's start-up step: it creates the four tables, drops the
// predefined extensions the configuration no longer lists, and awaits the refresh when something
// is missing or was removed, or else starts it on `background` and returns at once.
//
//   TW_CO_RETURN_IF_ERROR(co_await ext_store_init(store, config, rt.executor()));
#pragma once

#include <map>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "features/ext/storage/storage.h"
#include "service/remote_config/predefined_extension_remote_state.h"
#include "utils/error.h"
#include "zodovud/config/models.h"

namespace tw::features::ext::storage {

using service::remote_config::PredefinedExtensionRemoteState;

// Configured `url` to its stored state; none when no readable state is stored.
using KnownPredefinedStates = std::map<std::string, std::optional<PredefinedExtensionRemoteState>>;

inline constexpr char kPredefinedFallbackConfigName[] = "cli_predefined_extension";
inline constexpr char kStateDeserializationError[] =
    "cli-extensions-predefined-signature-state-deserialization-error";
inline constexpr char kStateSerializationError[] =
    "cli-extensions-predefined-signature-state-serialization-error";

// Writes the state under `url` ("cli-extensions-predefined-signature-state-serialization-error"
// over the store's error).
boost::asio::awaitable<Result<void>> ext_store_save_predefined_state(
    Storage store, std::string url, PredefinedExtensionRemoteState state);

boost::asio::awaitable<Result<void>> ext_store_refresh_predefined(
    Storage store, zodovud::config::TarnwhistleConfig config, KnownPredefinedStates known);

// A stored state that does not read is reported under
// "cli-extensions-predefined-signature-state-deserialization-error" and counts as none: a
// configured entry is then installed afresh, an unconfigured row deleted.
boost::asio::awaitable<Result<void>> ext_store_init(Storage store,
                                                    zodovud::config::TarnwhistleConfig config,
                                                    boost::asio::any_io_executor background);

}  // namespace tw::features::ext::storage
