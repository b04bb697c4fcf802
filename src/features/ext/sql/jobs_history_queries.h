// The job-history page's three reads of `jobs_history`: the distinct extension names, one page of
// rows newest first, and the number of rows that match the page's filter.
//
// The statements are run as written, and `limit` and `offset` are bound unchanged, so SQLite's
// rules decide what odd values mean: a negative LIMIT is no limit, a negative OFFSET counts as 0.
// No filter (none) matches every row; an empty name only rows with an empty name. Every failure,
// also a pool that is not open yet, carries its read's key ("jobs-history-get-extension-ids",
// "jobs-history-get-paginated", "jobs-history-get-total-count").
//
//   auto names = co_await jobs_history_get_extension_ids(db);
//   auto page = co_await jobs_history_get_paginated(db, "image-opt", 20, 0);
//   auto total = co_await jobs_history_get_total_count(db, "image-opt");
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "features/ext/sql/database.h"
#include "features/ext/sql/jobs_history_table.h"
#include "service/sql/connection.h"
#include "utils/error.h"

namespace tw::features::ext::sql {

inline constexpr std::string_view kJobsHistoryExtensionIds =
    "SELECT DISTINCT\n  extension_name\nFROM\n  jobs_history\nORDER BY\n  extension_name ASC\n";
inline constexpr std::string_view kJobsHistoryPaginated =
    "SELECT *\nFROM\n  jobs_history\nWHERE\n  (? IS NULL OR extension_name = ?)\nORDER BY\n"
    "  time_started DESC\nLIMIT ? OFFSET ?\n";
inline constexpr std::string_view kJobsHistoryTotalCount =
    "SELECT\n  COUNT(*)\nFROM\n  jobs_history\nWHERE\n  (? IS NULL OR extension_name = ?)\n";

inline constexpr char kJobsHistoryGetExtensionIdsKey[] = "jobs-history-get-extension-ids";
inline constexpr char kJobsHistoryGetPaginatedKey[] = "jobs-history-get-paginated";
inline constexpr char kJobsHistoryGetTotalCountKey[] = "jobs-history-get-total-count";

// On one connection, blocking, without the read's key.
Result<std::vector<std::string>> jobs_history_select_extension_ids(service::sql::Connection& db);
Result<std::vector<JobEntity>> jobs_history_select_paginated(
    service::sql::Connection& db, const std::optional<std::string>& extension_name,
    std::int64_t limit, std::int64_t offset);
Result<std::int64_t> jobs_history_select_total_count(
    service::sql::Connection& db, const std::optional<std::string>& extension_name);

// Through the database's pool; each call takes its own handle of the pool.
boost::asio::awaitable<Result<std::vector<std::string>>> jobs_history_get_extension_ids(
    Database db);
boost::asio::awaitable<Result<std::vector<JobEntity>>> jobs_history_get_paginated(
    Database db, std::optional<std::string> extension_name, std::int64_t limit,
    std::int64_t offset);
boost::asio::awaitable<Result<std::int64_t>> jobs_history_get_total_count(
    Database db, std::optional<std::string> extension_name);

}  // namespace tw::features::ext::sql
