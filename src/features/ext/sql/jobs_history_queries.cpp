/*
 * Reads `jobs_history` in two layers: blocking functions that run one statement on a given
 * connection, and coroutines that run those functions through the pool and await the result. The
 * blocking layer passes errors up as they are; the coroutines add the read's key, whether getting
 * the pool or the read itself failed.
 */
#include "features/ext/sql/jobs_history_queries.h"

#include "features/ext/sql/row_readers.h"

namespace tw::features::ext::sql {
namespace {

using service::sql::Connection;
using service::sql::Query;

// The name is bound twice because `(? IS NULL OR extension_name = ?)` has two placeholders. With
// none, the first test admits every row; with `gif`, only the comparison can. Further parameters
// must be bound after these two.
Query filtered(std::string_view sql, const std::optional<std::string>& extension_name) {
  Query q{std::string(sql)};
  q.bind(extension_name).bind(extension_name);
  return q;
}

}  // namespace

Result<std::vector<std::string>> jobs_history_select_extension_ids(Connection& db) {
  const auto rows = TW_TRY(db.fetch_all(Query(std::string(kJobsHistoryExtensionIds))));
  std::vector<std::string> names;
  names.reserve(rows.size());
  for (const auto& row : rows)
    names.push_back(TW_TRY(row.text(0)));
  return names;
}

Result<std::vector<JobEntity>> jobs_history_select_paginated(
    Connection& db, const std::optional<std::string>& extension_name, std::int64_t limit,
    std::int64_t offset) {
  Query q = filtered(kJobsHistoryPaginated, extension_name);
  // LIMIT and OFFSET are the third and fourth placeholders, after the two that `filtered` has
  // bound.
  q.bind(limit).bind(offset);
  const auto rows = TW_TRY(db.fetch_all(q));
  std::vector<JobEntity> page;
  page.reserve(rows.size());
  for (const auto& row : rows)
    page.push_back(TW_TRY(job_entity_from_row(row)));
  return page;
}

Result<std::int64_t> jobs_history_select_total_count(
    Connection& db, const std::optional<std::string>& extension_name) {
  // COUNT(*) without GROUP BY yields one row even when nothing matches, so an empty table gives 0
  // and not a missing row.
  const auto row = TW_TRY(db.fetch_one(filtered(kJobsHistoryTotalCount, extension_name)));
  return row.integer(0);
}

boost::asio::awaitable<Result<std::vector<std::string>>> jobs_history_get_extension_ids(
    Database db) {
  // The handle is a local of the coroutine, so it is kept across the co_await below.
  TW_CO_ASSIGN_OR_RETURN(const auto pool, ext_sql_get_pool(db), kJobsHistoryGetExtensionIdsKey);
  TW_CO_ASSIGN_OR_RETURN(auto names,
                         co_await pool->run<std::vector<std::string>>(
                             [](Connection& c) { return jobs_history_select_extension_ids(c); }),
                         kJobsHistoryGetExtensionIdsKey);
  co_return names;
}

boost::asio::awaitable<Result<std::vector<JobEntity>>> jobs_history_get_paginated(
    Database db, std::optional<std::string> extension_name, std::int64_t limit,
    std::int64_t offset) {
  TW_CO_ASSIGN_OR_RETURN(const auto pool, ext_sql_get_pool(db), kJobsHistoryGetPaginatedKey);
  // The callable owns the name and copies of both numbers, so it refers to nothing in the
  // coroutine's frame when the pool runs it.
  auto read = [name = std::move(extension_name), limit, offset](Connection& c) {
    return jobs_history_select_paginated(c, name, limit, offset);
  };
  TW_CO_ASSIGN_OR_RETURN(auto page, co_await pool->run<std::vector<JobEntity>>(std::move(read)),
                         kJobsHistoryGetPaginatedKey);
  co_return page;
}

boost::asio::awaitable<Result<std::int64_t>> jobs_history_get_total_count(
    Database db, std::optional<std::string> extension_name) {
  TW_CO_ASSIGN_OR_RETURN(const auto pool, ext_sql_get_pool(db), kJobsHistoryGetTotalCountKey);
  auto read = [name = std::move(extension_name)](Connection& c) {
    return jobs_history_select_total_count(c, name);
  };
  TW_CO_ASSIGN_OR_RETURN(auto total, co_await pool->run<std::int64_t>(std::move(read)),
                         kJobsHistoryGetTotalCountKey);
  co_return total;
}

}  // namespace tw::features::ext::sql
