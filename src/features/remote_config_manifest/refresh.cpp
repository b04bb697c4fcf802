#include "features/remote_config_manifest/refresh.h"

#include <cstdint>
#include <exception>
#include <expected>
#include <optional>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/this_coro.hpp>
#include <nlohmann/json.hpp>

#include "features/analytics/report.h"
#include "features/remote_config_manifest/manifest_store.h"
#include "features/remote_config_manifest/reconcile.h"
#include "lib/runtime/spawn_reported.h"
#include "platform/shell/shell.h"
#include "service/remote_config/signed_texts.h"
#include "zodovud/config/attempts.h"

namespace tw::features::remote_config_manifest {
namespace {

namespace asio = boost::asio;
namespace kv = service::kv_store;
namespace rc = service::remote_config;
using zodovud::config::TarnwhistleConfig;
using zodovud::config_change::ConfigChange;

struct Source {
  std::string signature_url;
  std::string document_url;
  std::optional<std::string> etag;
};

// A try either ends the refresh (a value: its outcome, or the failure of a write, which is not
// retried) or fails (the error) and lets the next attempt run.
using TryResult = std::expected<Result<RefreshOutcome>, Error>;

TryResult ends_refresh(Result<RefreshOutcome> outcome) {
  return TryResult(std::move(outcome));
}
TryResult ends_refresh_with(Error write_failure) {
  return TryResult(Result<RefreshOutcome>(std::unexpected(std::move(write_failure))));
}

asio::awaitable<TryResult> try_source(storage::Storage store, const Source& source,
                                      const std::optional<std::string>& stored_signature,
                                      const std::string& signing_key) {
  TW_CO_ASSIGN_OR_RETURN(auto fetched, co_await rc::remote_config_fetch_signature(
                                           store.http(), source.signature_url, source.etag));
  if (!fetched) co_return ends_refresh(RefreshOutcome::kStoredNothing);
  std::string signature = std::move(fetched->signature);
  std::string etag = std::move(fetched->etag);
  if (stored_signature && *stored_signature == signature) {
    auto written = co_await remote_config_manifest_store_signature_etag(store, std::move(etag));
    if (!written) co_return ends_refresh_with(std::move(written).error());
    co_return ends_refresh(RefreshOutcome::kStoredNothing);
  }
  TW_CO_ASSIGN_OR_RETURN(auto validated,
                         co_await rc::remote_config_fetch_validated_text(
                             store.http(), std::move(signature), source.document_url, signing_key));
  TW_CO_ASSIGN_OR_RETURN(auto manifest, remote_config_manifest_from_json5(validated.text),
                         "remote-config-manifest-json5-parse");
  // Three upserts, not one transaction: readers only ever read the manifest row, and a refresh
  // that stops after the first write still left a complete manifest there.
  auto stored_manifest = co_await kv::kv_store_set(store.table(), kManifestKey, manifest);
  if (!stored_manifest) co_return ends_refresh_with(std::move(stored_manifest).error());
  auto stored_signature_row =
      co_await kv::kv_store_set<std::string>(store.table(), kSignatureKey, validated.signature);
  if (!stored_signature_row) co_return ends_refresh_with(std::move(stored_signature_row).error());
  auto stored_etag = co_await remote_config_manifest_store_signature_etag(store, std::move(etag));
  if (!stored_etag) co_return ends_refresh_with(std::move(stored_etag).error());
  co_return ends_refresh(RefreshOutcome::kStoredNew);
}

// One attempt at a source; a failed one is reported before the next starts.
asio::awaitable<TryResult> attempt_source(storage::Storage store, const Source& source,
                                          std::uint64_t attempt, std::uint64_t fetch_attempts,
                                          const std::optional<std::string>& stored_signature,
                                          const std::string& signing_key) {
  auto tried = co_await try_source(store, source, stored_signature, signing_key);
  if (!tried) {
    analytics::report_non_fatal_error(kFetchErrorKey, tried.error(),
                                      nlohmann::json{{"attempt", attempt},
                                                     {"fetch_attempts", fetch_attempts},
                                                     {"sig_url", source.signature_url},
                                                     {"manifest_url", source.document_url}});
  }
  co_return tried;
}

asio::awaitable<bool> manifest_reads(storage::Storage store) {
  auto stored = co_await remote_config_manifest_get(std::move(store));
  co_return stored.has_value();
}

// The task ends by clearing the running flag and waking the waiters; an exception out of it
// must do the same, or no later start could refresh again and every waiter would hang.
asio::awaitable<void> refresh_in_background(storage::Storage store, TarnwhistleConfig config) {
  std::string what = "unknown exception";
  try {
    co_await remote_config_manifest_refresh_and_reconcile(store, std::move(config));
    co_return;
  } catch (const std::exception& ex) {
    what = ex.what();
  } catch (...) {
  }
  Error error(std::string(kBackgroundTaskFailedKey) + ": " + what);
  analytics::report_non_fatal_error(kBackgroundTaskFailedKey, error);
  store.end_background_refresh(error.debug_text());
  store.refresh_finished().notify_waiters();
}

void start_background_refresh(const asio::any_io_executor& executor, storage::Storage store,
                              TarnwhistleConfig config) {
  runtime::spawn_reported(executor, refresh_in_background(std::move(store), std::move(config)),
                          kBackgroundTaskFailedKey);
}

}  // namespace

asio::awaitable<Result<void>> remote_config_manifest_store_signature_etag(storage::Storage store,
                                                                          std::string etag) {
  return kv::kv_store_set<std::string>(store.table(), kSignatureEtagKey, etag);
}

asio::awaitable<Result<RefreshOutcome>> remote_config_manifest_refresh(
    storage::Storage store, const TarnwhistleConfig& config) {
  const auto& settings = config.remote_config_manifest;
  const bool copy_stored = co_await manifest_reads(store);
  // Without a usable copy there is nothing to revalidate: no ETag is sent and no signature is
  // compared, so the document is downloaded in full.
  std::optional<std::string> etag;
  std::optional<std::string> signature;
  if (copy_stored) {
    TW_CO_ASSIGN_OR_RETURN(
        etag, co_await kv::kv_store_get<std::string>(store.table(), kSignatureEtagKey));
    TW_CO_ASSIGN_OR_RETURN(signature,
                           co_await kv::kv_store_get<std::string>(store.table(), kSignatureKey));
  }
  // Only the primary source is asked conditionally; whichever source succeeds writes its own
  // ETag, which the next refresh then sends to the primary.
  const Source sources[] = {
      {settings.manifest_signature_url, settings.manifest_url, std::move(etag)},
      {settings.manifest_fallback_signature_url, settings.manifest_fallback_url, std::nullopt},
  };
  std::optional<Error> last_error;
  for (const Source& source : sources) {
    auto attempt = [&](std::uint64_t n) {
      return attempt_source(store, source, n, settings.fetch_attempts, signature,
                            config.remote_configs_signing_public_key);
    };
    auto last = co_await zodovud::config::co_attempt_up_to(settings.fetch_attempts, attempt);
    if (!last) break;  // no attempts configured
    if (*last) co_return std::move(**last);
    last_error = std::move(*last).error();
  }
  if (!last_error) co_return RefreshOutcome::kStoredNothing;
  if (copy_stored) {
    rc::remote_config_log_refresh_fallback(
        kManifestKey, *last_error,
        nlohmann::json{{"manifest_url", settings.manifest_url},
                       {"manifest_fallback_url", settings.manifest_fallback_url}});
    co_return RefreshOutcome::kStoredNothing;
  }
  co_return std::unexpected(std::move(*last_error));
}

asio::awaitable<Result<bool>> remote_config_manifest_init_with_config(storage::Storage store,
                                                                      TarnwhistleConfig config) {
  TW_CO_RETURN_IF_ERROR(co_await kv::kv_store_create_table(store.table()),
                        "remote-config-manifest-store-init-table");
  Result<bool> result = false;
  const bool copy_stored = co_await manifest_reads(store);
  const bool refresh_in_background = copy_stored && store.begin_background_refresh();
  if (!copy_stored) {
    auto refreshed = co_await remote_config_manifest_refresh(store, config);
    if (refreshed) {
      result = *refreshed == RefreshOutcome::kStoredNew;
    } else {
      result = std::unexpected(std::move(refreshed).error());
    }
  }
  zodovud::config_change::config_change_mediator_notify(
      store.mediator(), ConfigChange::RemoteConfigManifestInitialised);
  // Started only after the announcement: its listeners hear it before any change the refresh
  // finds, which a refresh started first could announce ahead of it.
  if (refresh_in_background) {
    auto executor = co_await asio::this_coro::executor;
    start_background_refresh(executor, store, std::move(config));
  }
  co_return result;
}

asio::awaitable<Result<bool>> remote_config_manifest_init(
    storage::Storage store, std::shared_ptr<platform::shell::App> app) {
  auto config = app->state<TarnwhistleConfig>();
  return remote_config_manifest_init_with_config(std::move(store), *config);
}

}  // namespace tw::features::remote_config_manifest
