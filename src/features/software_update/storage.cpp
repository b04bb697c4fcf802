/*
 * Reads and writes the rows of one key-value table through coroutines that take the `Storage`
 * handle by value, so the handle lives in the coroutine frame across each suspension. Reads go
 * through `read_or_report`, which turns a failure into an analytics report and an empty optional;
 * the getter then decides what empty means. The setters hand a failure back to their caller
 * instead, each under its own key. `ensure_table` creates the table the others work on, so it
 * comes first.
 */
#include "features/software_update/storage.h"

#include "features/analytics/report.h"

namespace tw::features::software_update::storage {
namespace kv = service::kv_store;

Result<Storage> software_update_store_new(platform::shell::App& app,
                                          const service::kv_store::KvDatabase& database,
                                          std::string table_name) {
  auto table = service::kv_store::kv_store_table_new(database, std::move(table_name));
  if (!table) return fail(std::move(table).error().context(kStoreInitKey));
  return Storage(app.weak_from_this(), std::move(*table));
}

boost::asio::awaitable<Result<void>> ensure_table(Storage store) {
  TW_CO_RETURN_IF_ERROR(co_await kv::kv_store_create_table(store.table()),
                        "software-update-store-init-table");
  co_return Result<void>();
}

namespace {

// The stored value, or none when the row is absent or cannot be read (reported under
// `report_key`, the payload naming the row when `key_in_payload`).
template <class T>
boost::asio::awaitable<std::optional<T>> read_or_report(Storage store, std::string_view key,
                                                        std::string_view report_key,
                                                        bool key_in_payload) {
  // `key` and `report_key` are views kept across this suspension, so callers must pass text that
  // outlives the call; the getters pass constants and literals.
  auto stored = co_await kv::kv_store_get<T>(store.table(), std::string(key));
  if (!stored) {
    nlohmann::json payload = nlohmann::json::object();
    if (key_in_payload) payload["key"] = key;
    analytics::report_non_fatal_error(report_key, stored.error(), std::move(payload));
    co_return std::nullopt;
  }
  co_return *stored;
}

}  // namespace

boost::asio::awaitable<bool> get_automatic_checks_enabled(Storage store) {
  auto stored =
      co_await read_or_report<bool>(store, kAutomaticChecksEnabledKey,
                                    "software-update-get-automatic-checks-enabled-error", true);
  // Checks count as enabled until a false is stored: a stored false is a present value and is
  // returned as false, and only an empty result becomes true.
  co_return stored.value_or(true);
}

boost::asio::awaitable<Result<void>> set_automatic_checks_enabled(Storage store, bool enabled) {
  TW_CO_RETURN_IF_ERROR(
      co_await kv::kv_store_set(store.table(), kAutomaticChecksEnabledKey, enabled),
      "software-update-set-automatic-checks-enabled");
  co_return Result<void>();
}

boost::asio::awaitable<std::uint64_t> get_check_interval_seconds(Storage store) {
  auto stored = co_await read_or_report<std::uint64_t>(
      store, kCheckIntervalSecondsKey, "software-update-get-check-interval-seconds-error", true);
  // The default replaces an empty result only. No range is applied, so a stored 0 comes back as 0
  // and not as 86400.
  co_return stored.value_or(kDefaultCheckIntervalSeconds);
}

boost::asio::awaitable<Result<void>> set_check_interval_seconds(Storage store,
                                                                std::uint64_t seconds) {
  TW_CO_RETURN_IF_ERROR(co_await kv::kv_store_set(store.table(), kCheckIntervalSecondsKey, seconds),
                        "software-update-set-check-interval-seconds");
  co_return Result<void>();
}

boost::asio::awaitable<std::optional<std::uint64_t>> get_last_checked_at(Storage store) {
  // Empty is passed on without a default, so a caller sees a failed read and a missing row alike.
  co_return co_await read_or_report<std::uint64_t>(
      store, kLastCheckedAtMillisKey, "software-update-get-last-checked-at-error", false);
}

boost::asio::awaitable<void> record_check_time(Storage store, std::shared_ptr<const Clock> clock) {
  constexpr std::string_view kReportKey = "software-update-set-last-checked-error";
  auto now = checked_unix_millis(*clock);
  if (!now) {
    analytics::report_non_fatal_error(kReportKey, now.error());
    // Leaving before the write keeps the earlier check time in the table.
    co_return;
  }
  auto written = co_await kv::kv_store_set(store.table(), kLastCheckedAtMillisKey, *now);
  if (!written) {
    // Clock and write failures share one report key; the added context marks the write.
    analytics::report_non_fatal_error(
        kReportKey, std::move(written).error().context("software-update-set-last-checked-at"));
  }
}

}  // namespace tw::features::software_update::storage
