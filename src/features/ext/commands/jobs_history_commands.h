// The job-history page's commands: the extension names that occur in the history, and one page of
// history rows, newest first, with the number of rows that match the page's filter.
//
// The page and its count are read concurrently, each on a connection of its own; the first
// failure ends the wait and the other read's result is dropped. Both commands only read and
// report nothing.
//
//   auto page = co_await feature_ext_get_jobs_history(0, 20, "image-opt", database);
//   // {"items":[{"id":…},…],"total_count":57}
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "features/ext/sql/database.h"
#include "features/ext/sql/row_readers.h"
#include "utils/error.h"
#include "utils/wire/wire.h"

namespace tw::features::ext::commands {

struct JobsHistoryExtensionNamesResponse {
  std::vector<std::string> items;
};
constexpr auto wire_description(wire::For<JobsHistoryExtensionNamesResponse>) {
  using namespace wire;
  return record("JobsHistoryExtensionNamesResponse",
                field("items", &JobsHistoryExtensionNamesResponse::items));
}

struct JobsHistoryResponse {
  std::vector<sql::JobEntity> items;
  std::int64_t total_count = 0;
};
constexpr auto wire_description(wire::For<JobsHistoryResponse>) {
  using namespace wire;
  return record("JobsHistoryResponse", field("items", &JobsHistoryResponse::items),
                field("total_count", &JobsHistoryResponse::total_count));
}

boost::asio::awaitable<Result<JobsHistoryExtensionNamesResponse>>
feature_ext_get_jobs_history_extension_names(std::shared_ptr<sql::Database> database);

// `offset` and `limit` reach the statement unchanged. A failure is the one text
// "ext-jobs-join-result-error " followed by the failed read's report.
boost::asio::awaitable<Result<JobsHistoryResponse>> feature_ext_get_jobs_history(
    std::int64_t offset, std::int64_t limit, std::optional<std::string> extension_name,
    std::shared_ptr<sql::Database> database);

}  // namespace tw::features::ext::commands
