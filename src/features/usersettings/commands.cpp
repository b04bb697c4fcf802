/*
 * Reads each processing setting through a storage getter and writes most of them straight to the
 * key-value table under the setting's key. The commands keep no state, so the table is the only
 * thing they share. Some setters answer nothing and others echo the value, which they do only
 * after the write has succeeded. The jobs debug mode alone does more: it compares the old value
 * with the new one and emits an event on a change.
 */
#include "features/usersettings/commands.h"

namespace tw::features::usersettings {
namespace asio = boost::asio;
namespace kv = tw::service::kv_store;
using common::MediaType;

asio::awaitable<Result<bool>> feature_usersettings_get_hardware_acceleration_enabled(
    StorePtr store) {
  co_return co_await storage::usersettings_get_hardware_acceleration_enabled(*store);
}

asio::awaitable<Result<void>> feature_usersettings_set_hardware_acceleration_enabled(
    bool enabled, StorePtr store) {
  co_return co_await kv::kv_store_set(store->table(), std::string(kHardwareAccelerationKey),
                                      enabled);
}

asio::awaitable<Result<bool>> feature_usersettings_get_retry_larger_outputs_enabled(
    StorePtr store) {
  co_return co_await storage::usersettings_get_retry_larger_outputs_enabled(*store);
}

asio::awaitable<Result<bool>> feature_usersettings_set_retry_larger_outputs_enabled(
    bool enabled, StorePtr store) {
  TW_CO_RETURN_IF_ERROR(
      co_await kv::kv_store_set(store->table(), std::string(kRetryLargerOutputsKey), enabled));
  co_return enabled;
}

asio::awaitable<Result<std::uint64_t>> feature_usersettings_get_concurrent_jobs(MediaType type,
                                                                                StorePtr store) {
  co_return co_await storage::usersettings_get_concurrent_jobs(*store, type);
}

asio::awaitable<Result<std::uint64_t>> feature_usersettings_set_concurrent_jobs(
    MediaType type, std::uint64_t concurrent_jobs, StorePtr store) {
  // The key is built from the media type, so each type has its own row and setting gif leaves
  // video's count alone.
  TW_CO_RETURN_IF_ERROR(
      co_await kv::kv_store_set(store->table(), concurrent_jobs_key(type), concurrent_jobs));
  co_return concurrent_jobs;
}

asio::awaitable<Result<void>> feature_usersettings_reset_output_file_counter(StorePtr store) {
  // Goes through the storage setter instead of writing a key here, and starts the count at 1, not
  // 0.
  co_return co_await storage::usersettings_set_output_file_counter(*store, 1);
}

asio::awaitable<Result<bool>> feature_usersettings_get_jobs_debug_mode(ServicePtr service) {
  co_return co_await storage::usersettings_get_jobs_debug_mode_enabled(service->store());
}

asio::awaitable<Result<void>> feature_usersettings_set_jobs_debug_mode(bool enabled,
                                                                       ServicePtr service) {
  // Must be read before the write. Read afterwards it would equal `enabled`, and no change would
  // ever be announced.
  const bool previous =
      co_await storage::usersettings_get_jobs_debug_mode_enabled(service->store());
  TW_CO_RETURN_IF_ERROR(
      co_await kv::kv_store_set(service->store().table(), std::string(kJobsDebugModeKey), enabled));
  // With true stored, setting true again writes the row but emits nothing; setting false emits
  // false.
  if (enabled != previous) {
    // Emitted only after the write has succeeded, so a listener that reads the setting on this
    // event finds the new value. A failed write has already returned above and announces nothing.
    if (auto emitted = service->emit(kJobsDebugModeChangedEvent, enabled); !emitted) {
      co_return fail(std::move(emitted).error().context("usersettings-changed-emit " +
                                                        std::string(kJobsDebugModeChangedEvent)));
    }
  }
  co_return Result<void>();
}

asio::awaitable<Result<bool>> feature_usersettings_get_analytics_enabled(ServicePtr service) {
  co_return co_await storage::usersettings_get_analytics_enabled(service->store());
}

asio::awaitable<Result<void>> feature_usersettings_set_analytics_enabled(bool enabled,
                                                                         ServicePtr service) {
  co_return co_await kv::kv_store_set(service->store().table(), std::string(kAnalyticsEnabledKey),
                                      enabled);
}

}  // namespace tw::features::usersettings
