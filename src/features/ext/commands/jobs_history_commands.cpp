#include "features/ext/commands/jobs_history_commands.h"

#include <variant>

#include <boost/asio/this_coro.hpp>

#include "features/ext/engine/debug_traces.h"
#include "features/ext/sql/jobs_history_queries.h"
#include "features/ext/sql/trace_database.h"
#include "lib/runtime/spawn_reported.h"
#include "utils/channel.h"

namespace tw::features::ext::commands {
namespace {

namespace asio = boost::asio;

using PageRead = Result<std::vector<sql::JobEntity>>;
using CountRead = Result<std::int64_t>;
using ReadDone = std::variant<PageRead, CountRead>;

// Each read runs as a task of its own and hands its result over; the command stops listening at
// the first failure, and what the other read sends afterwards goes nowhere.
asio::awaitable<void> read_page(Sender<ReadDone> done, sql::Database db,
                                std::optional<std::string> extension_name, std::int64_t limit,
                                std::int64_t offset) {
  auto page =
      co_await sql::jobs_history_get_paginated(db, std::move(extension_name), limit, offset);
  done.try_send(ReadDone(std::in_place_index<0>, std::move(page)));
}

asio::awaitable<void> read_count(Sender<ReadDone> done, sql::Database db,
                                 std::optional<std::string> extension_name) {
  auto count = co_await sql::jobs_history_get_total_count(db, std::move(extension_name));
  done.try_send(ReadDone(std::in_place_index<1>, std::move(count)));
}

// Finished jobs' rows wait in the trace writer's queue for its next commit; a reader sees them.
asio::awaitable<void> history_written(const sql::Database& database) {
  co_await engine::debug_trace_flush(sql::ext_sql_trace_database(database));
}

Error join_error(const Error& failed) {
  return Error("ext-jobs-join-result-error " + failed.debug_text());
}

}  // namespace

asio::awaitable<Result<JobsHistoryExtensionNamesResponse>>
feature_ext_get_jobs_history_extension_names(std::shared_ptr<sql::Database> database) {
  TW_CO_ASSIGN_OR_RETURN(auto names, co_await sql::jobs_history_get_extension_ids(*database),
                         "ext-jobs-history-extension-ids-query-error");
  co_return JobsHistoryExtensionNamesResponse{std::move(names)};
}

asio::awaitable<Result<JobsHistoryResponse>> feature_ext_get_jobs_history(
    std::int64_t offset, std::int64_t limit, std::optional<std::string> extension_name,
    std::shared_ptr<sql::Database> database) {
  co_await history_written(*database);
  auto [done, results] = make_unbounded_channel<ReadDone>();
  const auto executor = co_await asio::this_coro::executor;
  runtime::spawn_reported(executor, read_page(done, *database, extension_name, limit, offset),
                          "ext-jobs-history-page-task-failed");
  runtime::spawn_reported(executor, read_count(std::move(done), *database, extension_name),
                          "ext-jobs-history-count-task-failed");

  std::optional<std::vector<sql::JobEntity>> page;
  std::optional<std::int64_t> count;
  while (!page || !count) {
    std::optional<ReadDone> next = co_await results.async_receive();
    // Both tasks ended without a word: only an exception does that, and it has been reported.
    if (!next) co_return fail(join_error(Error("ext-jobs-history-read-ended")));
    if (auto* p = std::get_if<0>(&*next)) {
      if (!*p) co_return fail(join_error(p->error()));
      page = std::move(**p);
    } else {
      auto& c = std::get<1>(*next);
      if (!c) co_return fail(join_error(c.error()));
      count = *c;
    }
  }
  co_return JobsHistoryResponse{std::move(*page), *count};
}

}  // namespace tw::features::ext::commands
