// What the history and trace windows cost as their tables grow: on 200,000 history rows over 20
// extensions, one page of 20 and its count through the history command (with and without the
// name filter) against the two statements run bare, one after the other, on one connection; on
// 200,000 traces, one job's 10,000 rows read whole and a cursor refresh that returns 10, through
// the traces command against the bare trace query. Before the runs it prints the query plans of
// the history statements.
#include <benchmark/benchmark.h>

#include <cstdio>

#include <fmt/format.h>

#include "features/ext/commands/debug_trace_commands.h"
#include "features/ext/commands/jobs_history_commands.h"
#include "features/ext/engine/debug_traces.h"
#include "features/ext/sql/database.h"
#include "features/ext/sql/jobs_history_queries.h"
#include "features/ext/sql/trace_database.h"
#include "lib/runtime/block_on.h"
#include "platform/credentials/memory_credential_store.h"
#include "service/sql/database_encryption_key.h"
#include "service/sql/test_support.h"

namespace tw::features::ext::commands {
namespace {

namespace asio = boost::asio;
using runtime::block_on;
using service::sql::Connection;

constexpr std::size_t kRows = 200'000;
constexpr std::size_t kGroups = 20;  // extensions of the history, jobs of the traces
constexpr char kJob[] = "job-7";
constexpr char kExtension[] = "ext-7";

// "2026-01-01 00:00:00.000" plus `seconds`: text order is time order.
std::string time_text(std::size_t seconds) {
  return fmt::format("2026-01-{:02} {:02}:{:02}:{:02}.000", 1 + seconds / 86400,
                     seconds / 3600 % 24, seconds / 60 % 60, seconds % 60);
}

engine::InnerEvent line_event(std::size_t i) {
  return engine::event::ExtensionStageProcessStdoutLine{
      engine::JobStage{"encode", 0, 2, std::string("video")},
      engine::ExecutionInfo{"ffmpeg",
                            "/opt/tools/ffmpeg",
                            {"-i", "/in/a.mp4", "-c:v", "libx264", "/out.mp4"},
                            "/opt/tools/ffmpeg -i /in/a.mp4 -c:v libx264 /out.mp4"},
      "frame=" + std::to_string(i) + " fps=60 q=28.0 size=1024kB time=00:00:10.00 speed=2.0x"};
}

// The extensions database as the application opens it, filled once for every benchmark of the
// run and closed at exit, so that its file leaves the temporary folder.
struct Store {
  Store() {
    database = std::make_shared<sql::Database>(
        "extensions", (dir.path() / "extensions.db").string(),
        sql::extensions_database_migrations(),
        service::sql::DatabaseEncryptionKey(
            std::make_shared<platform::credentials::MemoryCredentialStore>()),
        false, blocking.get_executor());
    const std::string key =
        block_on(callers.get_executor(), service::sql::database_encryption_key(database->key()))
            .value();
    block_on(callers.get_executor(), sql::init_with_key(*database, key)).value();
    pool = sql::ext_sql_get_pool(*database).value();
    fill_history();
    fill_traces();
    print_plans();
  }
  ~Store() { (void)block_on(callers.get_executor(), sql::close_pool(*database)); }

  void fill_history() {
    block_on(callers.get_executor(), pool->run<void>([](Connection& c) -> Result<void> {
      TW_TRY(c.execute_batch("BEGIN"));
      for (std::size_t i = 0; i < kRows; ++i) {
        const std::string id = "job-" + std::to_string(i);
        sql::JobEntity row{.id = id,
                           .media_presets_global = R"({"quality":80})",
                           .time_started = time_text(i),
                           .time_finished = time_text(i + 1),
                           .status = "success",
                           .extension_name = "ext-" + std::to_string(i % kGroups),
                           .media_type = "image",
                           .input_file_path = "/in/" + id + ".jpg",
                           .input_file_size_bytes = 1'000'000,
                           .output_file_path = "/out/" + id + ".jpg",
                           .output_file_size_bytes = 400'000};
        TW_TRY(sql::jobs_history_upsert_row(c, row));
      }
      return c.execute_batch("COMMIT");
    })).value();
  }

  void fill_traces() {
    std::vector<engine::DebugTrace> rows;
    rows.reserve(kRows);
    for (std::size_t i = 0; i < kRows; ++i) {
      const std::string job = "job-" + std::to_string(i % kGroups);
      auto trace =
          engine::debug_trace_new("/in/" + job + ".mp4", job, "video", line_event(i)).value();
      // Distinct, increasing times: the cursor of a refresh falls between two of them.
      trace.timestamp = time_text(i);
      rows.push_back(std::move(trace));
    }
    block_on(callers.get_executor(), pool->run<void>([&rows](Connection& c) {
      return sql::debug_traces_upsert_in_transaction(c, rows);
    })).value();
  }

  void print_plans() {
    const std::pair<const char*, std::string_view> statements[] = {
        {"extension names", sql::kJobsHistoryExtensionIds},
        {"page", sql::kJobsHistoryPaginated},
        {"count", sql::kJobsHistoryTotalCount},
    };
    for (const auto& [what, statement] : statements) {
      for (const bool filtered : {false, true}) {
        service::sql::Query q("EXPLAIN QUERY PLAN " + std::string(statement));
        if (statement != sql::kJobsHistoryExtensionIds) {
          if (filtered) {
            q.bind(kExtension).bind(kExtension);
          } else {
            q.bind(service::sql::Null{}).bind(service::sql::Null{});
          }
          if (statement == sql::kJobsHistoryPaginated)
            q.bind(std::int64_t{20}).bind(std::int64_t{0});
        } else if (filtered) {
          continue;
        }
        auto rows = block_on(callers.get_executor(), pool->fetch_all(q)).value();
        std::fprintf(stderr, "plan of the %s%s:\n", what,
                     statement == sql::kJobsHistoryExtensionIds ? ""
                     : filtered                                 ? " (one extension)"
                                                                : " (every extension)");
        for (const auto& row : rows)
          std::fprintf(stderr, "  %s\n", row.text(3).value().c_str());
      }
    }
  }

  service::sql::testing::TempDir dir{"ext-commands-bench"};
  asio::thread_pool callers{1};
  asio::thread_pool blocking{4};
  std::shared_ptr<sql::Database> database;
  std::shared_ptr<service::sql::Pool> pool;
};

Store& store() {
  static Store s;
  return s;
}

std::optional<std::string> filter_of(const benchmark::State& state) {
  if (state.range(0) == 0) return std::nullopt;
  return kExtension;
}

void BM_HistoryPageCommand(benchmark::State& state) {
  Store& s = store();
  const auto name = filter_of(state);
  for (auto _ : state) {
    auto page =
        block_on(s.callers.get_executor(), feature_ext_get_jobs_history(0, 20, name, s.database))
            .value();
    benchmark::DoNotOptimize(page);
  }
}
BENCHMARK(BM_HistoryPageCommand)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_HistoryPageBare(benchmark::State& state) {
  Store& s = store();
  const auto name = filter_of(state);
  for (auto _ : state) {
    auto both =
        block_on(s.callers.get_executor(), s.pool->run<std::int64_t>([&name](Connection& c)
                                                                         -> Result<std::int64_t> {
          auto page = TW_TRY(sql::jobs_history_select_paginated(c, name, 20, 0));
          benchmark::DoNotOptimize(page);
          return sql::jobs_history_select_total_count(c, name);
        })).value();
    benchmark::DoNotOptimize(both);
  }
}
BENCHMARK(BM_HistoryPageBare)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// The cursor of a window that holds all but the job's last ten traces; none: the whole job.
std::optional<engine::DebugTrace> cursor_of(const benchmark::State& state) {
  if (state.range(0) == 0) return std::nullopt;
  Store& s = store();
  const auto all = block_on(s.callers.get_executor(),
                            engine::debug_traces_get_for_job(
                                sql::ext_sql_trace_database(*s.database), kJob, std::nullopt,
                                std::nullopt, std::nullopt, std::nullopt))
                       .value();
  return all.at(all.size() - 11);
}

void BM_TracesCommand(benchmark::State& state) {
  Store& s = store();
  const auto cursor = cursor_of(state);
  std::size_t got = 0;
  for (auto _ : state) {
    auto traces =
        block_on(s.callers.get_executor(),
                 feature_ext_get_debug_traces(
                     kJob, std::nullopt, std::nullopt,
                     cursor ? std::optional<std::string>(cursor->timestamp) : std::nullopt,
                     cursor ? std::optional<std::string>(cursor->id) : std::nullopt, s.database))
            .value();
    got = traces.items.size();
    benchmark::DoNotOptimize(traces);
  }
  state.counters["returned"] = static_cast<double>(got);
}
BENCHMARK(BM_TracesCommand)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_TracesBare(benchmark::State& state) {
  Store& s = store();
  const auto cursor = cursor_of(state);
  const engine::TraceDatabase traces = sql::ext_sql_trace_database(*s.database);
  std::size_t got = 0;
  for (auto _ : state) {
    auto rows = block_on(s.callers.get_executor(),
                         engine::debug_traces_get_for_job(
                             traces, kJob, std::nullopt, std::nullopt,
                             cursor ? std::optional<std::string>(cursor->timestamp) : std::nullopt,
                             cursor ? std::optional<std::string>(cursor->id) : std::nullopt))
                    .value();
    got = rows.size();
    benchmark::DoNotOptimize(rows);
  }
  state.counters["returned"] = static_cast<double>(got);
}
BENCHMARK(BM_TracesBare)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tw::features::ext::commands

BENCHMARK_MAIN();
