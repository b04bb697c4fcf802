/*
 * Keeps the stored predefined extensions in step with the configured list and the signatures
 * published for it. Start-up creates the tables, removes what is no longer configured and collects
 * the stored states; the refresh then takes one entry at a time through signature request,
 * comparison, module fetch, build and save. An entry has two rows, its record and its remote
 * state, linked only by the state's `extension_name`, so the order in which they are written and
 * deleted matters throughout.
 */
#include "features/ext/storage/predefined.h"

#include <set>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "features/analytics/report.h"
#include "features/ext/storage/extension_from_code.h"
#include "lib/runtime/join_set.h"
#include "lib/runtime/spawn_reported.h"
#include "service/kv_store/kv_table.h"
#include "service/remote_config/signed_texts.h"
#include "utils/wire/wire.h"

namespace tw::features::ext::storage {

namespace asio = boost::asio;
namespace kv = service::kv_store;
namespace rc = service::remote_config;

namespace {

void report_fallback(const Error& error, nlohmann::json payload) {
  rc::remote_config_log_refresh_fallback(kPredefinedFallbackConfigName, error, payload);
}

// The array form may leave out the ETag, which the record reader's positional form does not allow.
Result<PredefinedExtensionRemoteState> read_stored_state(nlohmann::json value) {
  // `["s","name"]` becomes `["s","name",null]`. Other lengths pass unchanged, so one member or
  // four still fail in the reader.
  if (value.is_array() && value.size() == 2) value.push_back(nullptr);
  return wire::read_value<PredefinedExtensionRemoteState>(value);
}

Result<PredefinedExtensionRemoteState> read_stored_text(std::string_view text) {
  auto json = wire::read_json<nlohmann::json>(text);
  if (!json) return std::unexpected(std::move(json).error());
  return read_stored_state(std::move(*json));
}

// The extension a stored state that does not read still names: the "extension_name" text of an
// object, or the second member of an array (the array form's place of the name).
std::optional<std::string> named_extension(const nlohmann::json& value) {
  const nlohmann::json* name = nullptr;
  if (value.is_object()) {
    auto it = value.find("extension_name");
    if (it != value.end()) name = &*it;
  } else if (value.is_array() && value.size() >= 2) {
    name = &value[1];
  }
  // A name that is empty or not text counts as none, because the caller deletes an extension by
  // it.
  if (!name || !name->is_string() || name->get_ref<const std::string&>().empty())
    return std::nullopt;
  return name->get<std::string>();
}

void report_unreadable_state(const std::string& url, Error error) {
  error.context(fmt::format("{} key={}", kStateDeserializationError, url));
  analytics::report_non_fatal_error(kStateDeserializationError, error);
}

// The module fetched, checked against `signature` and built into its record.
asio::awaitable<Result<Extension>> build_record(
    const Storage& store, const zodovud::config::TarnwhistleConfig& config,
    const zodovud::config::CliExtensionsPredefinedExtensionConfig& entry,
    const std::string& signature) {
  // The module is checked against the same signature text that the caller later saves in the
  // state; on a mismatch nothing is built.
  TW_CO_ASSIGN_OR_RETURN(auto code, co_await rc::remote_config_fetch_validated_text(
                                        store.scripts().manifest().http(), signature, entry.url,
                                        config.remote_configs_signing_public_key));
  co_return co_await ext_store_extension_from_code(std::move(code.text), store, config.js.settings,
                                                   entry.url, ExtensionKind::embedded_predefined,
                                                   std::nullopt);
}

// One entry's turn. For the signature fetch and the build, `record_exists` decides what a failure
// means: with a record it is reported and the turn succeeds, without one it is returned. A failed
// write to the store is returned in both cases.
asio::awaitable<Result<void>> refresh_entry(
    const Storage& store, const zodovud::config::TarnwhistleConfig& config,
    const zodovud::config::CliExtensionsPredefinedExtensionConfig& entry,
    const std::optional<PredefinedExtensionRemoteState>& known) {
  bool record_exists = false;
  if (known) {
    auto record = co_await ext_store_get_extension(store, known->extension_name);
    record_exists = record.has_value();
  }

  auto& http = store.scripts().manifest().http();
  std::optional<std::string> if_none_match;
  // The ETag is sent only with a record in place: a "not modified" answer brings no signature, so
  // without a record there would be nothing to install from.
  if (known && record_exists) if_none_match = known->etag;
  auto fetched = co_await rc::remote_config_fetch_signature(http, entry.signature_url,
                                                            std::move(if_none_match));
  if (!fetched) {
    if (!record_exists) co_return std::unexpected(std::move(fetched).error());
    report_fallback(fetched.error(),
                    {{"config_url", entry.url}, {"signature_url", entry.signature_url}});
    co_return Result<void>();
  }
  // Not modified: record and state both stand, and neither is written.
  if (!fetched->has_value()) co_return Result<void>();
  rc::FetchedSignature signature = std::move(**fetched);

  // The same signature under a new ETag, say `"video-2"` after `"video-1"`: the code is unchanged,
  // so only the state is saved and the record and its variable values are left alone.
  if (known && record_exists && signature.signature == known->signature) {
    PredefinedExtensionRemoteState state{signature.signature, known->extension_name,
                                         signature.etag};
    co_return co_await ext_store_save_predefined_state(store, entry.url, std::move(state));
  }

  auto built = co_await build_record(store, config, entry, signature.signature);
  if (!built) {
    if (!record_exists) co_return std::unexpected(std::move(built).error());
    report_fallback(built.error(), {{"config_url", entry.url}, {"signature", signature.signature}});
    co_return Result<void>();
  }
  // Copied before `*built` is moved into the store; the state needs it afterwards.
  std::string name = built->name;
  // The module now answers another name. The state saved below replaces the one link to the old
  // record, so that record has to go first.
  if (known && known->extension_name != name) {
    TW_CO_RETURN_IF_ERROR(co_await ext_store_delete_extension(store, known->extension_name));
  }
  // Record first, state second. If the save fails, the url keeps its earlier state or none, and a
  // later refresh compares against that; the other order could save a signature whose code was
  // never stored.
  TW_CO_RETURN_IF_ERROR(co_await ext_store_upsert_extension(store, std::move(*built)));
  PredefinedExtensionRemoteState state{signature.signature, name, signature.etag};
  co_return co_await ext_store_save_predefined_state(store, entry.url, std::move(state));
}

}  // namespace

asio::awaitable<Result<void>> ext_store_save_predefined_state(
    Storage store, std::string url, PredefinedExtensionRemoteState state) {
  TW_CO_RETURN_IF_ERROR(co_await kv::kv_store_set(store.remote_state(), std::move(url), state),
                        kStateSerializationError);
  co_return Result<void>();
}

// The parameters are taken by value because this may still run after `ext_store_init` has
// returned; `refresh_entry` borrows them from this frame and is awaited within it.
asio::awaitable<Result<void>> ext_store_refresh_predefined(
    Storage store, zodovud::config::TarnwhistleConfig config, KnownPredefinedStates known) {
  for (const auto& entry : config.cli_extensions.predefined_extensions) {
    std::optional<PredefinedExtensionRemoteState> state;
    if (auto found = known.find(entry.url); found != known.end()) state = found->second;
    TW_CO_RETURN_IF_ERROR(co_await refresh_entry(store, config, entry, state));
  }
  co_return Result<void>();
}

asio::awaitable<Result<void>> ext_store_init(Storage store,
                                             zodovud::config::TarnwhistleConfig config,
                                             asio::any_io_executor background) {
  {
    runtime::JoinSet<Result<void>> creations(co_await asio::this_coro::executor);
    // Braced initializers run left to right, so `ids[i]` and `contexts[i]` belong to the same
    // table as long as both lists keep one order.
    const std::uint64_t ids[] = {
        creations.spawn(kv::kv_store_create_table(store.extensions())),
        creations.spawn(kv::kv_store_create_table(store.remote_state())),
        creations.spawn(storage_publishers::ext_publishers_create_table(store.publishers())),
        creations.spawn(storage_variables::ext_variables_create_table(store.variables()))};
    const char* contexts[] = {
        "store-init-cli-extensions-table", "store-init-cli-extensions-remote-state-table",
        "store-init-cli-extensions-publishers", "store-init-cli-extensions-variables"};
    std::map<std::uint64_t, Result<void>> outcomes;
    // Tasks finish in any order. All are joined before an outcome is looked at, so no creation is
    // still running when an error is returned.
    while (auto done = co_await creations.join_next()) {
      Result<void> outcome;
      if (!done->value) {
        outcome = std::unexpected(std::move(done->value).error());
      } else {
        outcome = std::move(*done->value);
      }
      outcomes.emplace(done->id, std::move(outcome));
    }
    // With several failures the earliest in list order is returned, whichever finished first.
    for (std::size_t i = 0; i < std::size(ids); ++i) {
      auto& outcome = outcomes.at(ids[i]);
      if (!outcome) co_return std::unexpected(std::move(outcome).error().context(contexts[i]));
    }
  }

  std::set<std::string> configured;
  for (const auto& entry : config.cli_extensions.predefined_extensions)
    configured.insert(entry.url);

  bool await_refresh = false;
  TW_CO_ASSIGN_OR_RETURN(auto rows, co_await kv::kv_store_entries(store.remote_state()));
  for (auto& [url, value] : rows) {
    if (configured.contains(url)) continue;
    // Taken before `value` is moved into the reader; it is what remains when the state does not
    // read.
    std::optional<std::string> name = named_extension(value);
    auto state = read_stored_state(std::move(value));
    if (state) {
      name = state->extension_name;
    } else {
      report_unreadable_state(url, std::move(state).error());
    }
    // The row is the only link to its extension: without a name it stays, and so does the
    // extension, rather than leaving a record that no state names and that cannot be deleted.
    if (!name) continue;
    // The extension goes first: if the second delete fails, the row is still there to name it at
    // the next start.
    TW_CO_RETURN_IF_ERROR(co_await ext_store_delete_extension(store, *name));
    TW_CO_RETURN_IF_ERROR(co_await kv::kv_store_delete(store.remote_state(), url));
    await_refresh = true;
  }

  KnownPredefinedStates known;
  for (const auto& entry : config.cli_extensions.predefined_extensions) {
    // Parsing is left to `read_stored_text`, where bad JSON counts as an unreadable state; a
    // failure of the store itself still ends the start-up.
    TW_CO_ASSIGN_OR_RETURN(auto text,
                           co_await kv::kv_store_get_text(store.remote_state(), entry.url),
                           kStateDeserializationError);
    std::optional<PredefinedExtensionRemoteState> state;
    if (text) {
      auto read = read_stored_text(*text);
      if (read) {
        state = std::move(*read);
      } else {
        report_unreadable_state(entry.url, std::move(read).error());
      }
    }
    known[entry.url] = state;
    if (!state) {
      await_refresh = true;
      continue;
    }
    // A record that is absent or does not read is installed again; why is not reported.
    auto record = co_await ext_store_get_extension(store, state->extension_name);
    if (!record) await_refresh = true;
  }

  // Everything is present, so start-up does not wait, and a failure of this refresh no longer
  // reaches its caller.
  if (!await_refresh) {
    runtime::spawn_reported(
        background, ext_store_refresh_predefined(store, std::move(config), std::move(known)),
        "cli-extensions-predefined-refresh-task");
    co_return Result<void>();
  }
  co_return co_await ext_store_refresh_predefined(std::move(store), std::move(config),
                                                  std::move(known));
}

}  // namespace tw::features::ext::storage
