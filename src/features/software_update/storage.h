// The software-update store: the key-value table with the user's two update settings and the time
// of the last completed check, with the application handle.
//
// A `Storage` is a handle: copies share the table. The setup hook builds it once and registers it;
// the update `Handler` holds a copy. The getters never fail: a missing row is its default, and a
// row that cannot be read (a database failure, a value of another type) is reported under the
// getter's key and read as the default, the row left as it is until the next write replaces it.
// `record_check_time` reports its failure and returns.
//
//   auto store = TW_TRY(software_update_store_new(app, db, cfg.store.software_update_table_name));
//   TW_CO_RETURN_IF_ERROR(co_await ensure_table(store));
//   const std::uint64_t interval = co_await get_check_interval_seconds(store);   // 86400
#pragma once

#include "platform/shell/shell.h"
#include "service/kv_store/kv_database.h"
#include "service/kv_store/kv_table.h"
#include "utils/clock.h"
#include "utils/error.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace tw::features::software_update::storage {

inline constexpr char kStoreInitKey[] = "software-update-store-init";

inline constexpr char kAutomaticChecksEnabledKey[] = "automatic_checks_enabled";
inline constexpr char kCheckIntervalSecondsKey[] = "check_interval_seconds";
inline constexpr char kLastCheckedAtMillisKey[] = "last_checked_at_millis";
inline constexpr std::uint64_t kDefaultCheckIntervalSeconds = 86400;

class Storage {
 public:
  Storage(std::weak_ptr<platform::shell::App> app, service::kv_store::KvTable table)
      : app_(std::move(app)), table_(std::move(table)) {}

  // Weak: the App owns this store through its registry.
  const std::weak_ptr<platform::shell::App>& app() const { return app_; }
  const service::kv_store::KvTable& table() const { return table_; }

 private:
  std::weak_ptr<platform::shell::App> app_;
  service::kv_store::KvTable table_;
};

// Checks the table name ("software-update-store-init" over the key-value store's refusal);
// touches nothing on disk.
Result<Storage> software_update_store_new(platform::shell::App& app,
                                          const service::kv_store::KvDatabase& database,
                                          std::string table_name);

// "software-update-store-init-table" over the store's failure.
boost::asio::awaitable<Result<void>> ensure_table(Storage store);

boost::asio::awaitable<bool> get_automatic_checks_enabled(Storage store);
// "software-update-set-automatic-checks-enabled" over the write's failure.
boost::asio::awaitable<Result<void>> set_automatic_checks_enabled(Storage store, bool enabled);
boost::asio::awaitable<std::uint64_t> get_check_interval_seconds(Storage store);
// "software-update-set-check-interval-seconds" over the write's failure.
boost::asio::awaitable<Result<void>> set_check_interval_seconds(Storage store,
                                                                std::uint64_t seconds);
// Milliseconds since the Unix epoch; none before the first completed check.
boost::asio::awaitable<std::optional<std::uint64_t>> get_last_checked_at(Storage store);
// Stores the clock's time as the last completed check; a clock before the epoch or a refused
// write is reported under "software-update-set-last-checked-error".
boost::asio::awaitable<void> record_check_time(Storage store, std::shared_ptr<const Clock> clock);

}  // namespace tw::features::software_update::storage
