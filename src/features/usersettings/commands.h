// The settings commands of the processing switches: hardware acceleration, the retry of outputs
// larger than their input, the concurrent jobs per media type, the output-name counter, the jobs
// debug mode and analytics. Each command is one read with its default or one upsert of its row;
// a failed write answers the store's failure ("kv-store-set ...") and leaves the old value.
//
// Setting the jobs debug mode announces "usersettings-jobs-debug-mode-changed" with the new value
// as a bare JSON boolean when the value changed; a failed announcement answers
// "usersettings-changed-emit usersettings-jobs-debug-mode-changed" over the shell's error, with
// the new value already stored.
//
//   co_await feature_usersettings_set_concurrent_jobs(MediaType::gif, 3, store);   // 3
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "features/common/media_type.h"
#include "features/usersettings/service.h"
#include "features/usersettings/storage.h"
#include "utils/error.h"

namespace tw::features::usersettings {

inline constexpr std::string_view kJobsDebugModeChangedEvent =
    "usersettings-jobs-debug-mode-changed";

using StorePtr = std::shared_ptr<storage::Storage>;
using ServicePtr = std::shared_ptr<service::Service>;

boost::asio::awaitable<Result<bool>> feature_usersettings_get_hardware_acceleration_enabled(
    StorePtr store);
boost::asio::awaitable<Result<void>> feature_usersettings_set_hardware_acceleration_enabled(
    bool enabled, StorePtr store);
boost::asio::awaitable<Result<bool>> feature_usersettings_get_retry_larger_outputs_enabled(
    StorePtr store);
// Answers the value it stored.
boost::asio::awaitable<Result<bool>> feature_usersettings_set_retry_larger_outputs_enabled(
    bool enabled, StorePtr store);
boost::asio::awaitable<Result<std::uint64_t>> feature_usersettings_get_concurrent_jobs(
    common::MediaType type, StorePtr store);
// Stores the count unchanged, 0 included, and answers it.
boost::asio::awaitable<Result<std::uint64_t>> feature_usersettings_set_concurrent_jobs(
    common::MediaType type, std::uint64_t concurrent_jobs, StorePtr store);
// Stores 1, also when the table never held the counter.
boost::asio::awaitable<Result<void>> feature_usersettings_reset_output_file_counter(StorePtr store);
boost::asio::awaitable<Result<bool>> feature_usersettings_get_jobs_debug_mode(ServicePtr service);
boost::asio::awaitable<Result<void>> feature_usersettings_set_jobs_debug_mode(bool enabled,
                                                                              ServicePtr service);
boost::asio::awaitable<Result<bool>> feature_usersettings_get_analytics_enabled(ServicePtr service);
boost::asio::awaitable<Result<void>> feature_usersettings_set_analytics_enabled(bool enabled,
                                                                                ServicePtr service);

}  // namespace tw::features::usersettings
