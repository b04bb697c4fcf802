/*
 * Runs the trace writer on its own executor against a real SQLite pool and checks four results:
 * the rows in the tables, the transactions its hook counted, the events sent to the application
 * and the errors reported. A test calls start once, hands traces over, and flushes before it
 * reads, because an insert returns before its commit. Two atomic switches in the pool accessor let
 * a test stop the writer just before a transaction or make the pool fail. Dropping database_
 * releases the fixture's handle on the writer, which closes the queue while the task finishes what
 * is left.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <atomic>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "features/analytics/report.h"
#include "features/ext/engine/debug_traces.h"
#include "features/ext/engine/debug_traces_writer.h"
#include "features/ext/engine/extensions_db_test_support.h"
#include "features/ext/sql/jobs_history_migration.h"
#include "platform/shell/shell.h"
#include "platform/shell/test_support.h"
#include "service/sql/pool.h"

namespace tw::features::ext::engine {
namespace debug_traces_writer_test {
namespace {

using service::sql::Pool;

// A writer over a fresh debug_traces table whose pool can be taken away or held back, counting
// the transactions it ends and the events sent before each of them.
class Writer : public testing::ExtensionsDbFixture {
 public:
  using ExtensionsDbFixture::exec;
  void SetUp() override {
    // A fatal failure inside open_pool only leaves that function; the wrapper makes SetUp stop as
    // well.
    ASSERT_NO_FATAL_FAILURE(
        open_pool({sql::kCreateDebugTracesTable, sql::kCreateJobsHistoryTable}));
    platform::shell::Builder builder;
    auto app = builder.build(platform::shell::testing::test_context());
    ASSERT_TRUE(app) << app.error().full_text();
    app_ = *app;
  }
  // With the default linger of zero a batch holds just what is queued when the writer looks, so
  // larger batches form only while an earlier commit is running.
  void start(std::size_t max_queued = 100'000, std::size_t max_batch = 2'000,
             std::chrono::milliseconds linger = {}) {
    TraceWriterOptions options;
    options.max_queued = max_queued;
    options.max_batch = max_batch;
    options.linger = linger;
    // The writer calls this hook before it sends the batch's events, so the number emitted so far
    // is the index of this batch's first event. It runs on the writer's thread, hence the lock.
    options.on_batch = [this](std::size_t rows, bool committed) {
      std::lock_guard lock(mutex_);
      batches_.push_back({rows, committed, app_->emitted().size()});
    };
    auto get_pool = [this]() -> Result<std::shared_ptr<Pool>> {
      // Blocks while held_ is false and passes once it is true. The writer asks for the pool after
      // taking its batch from the queue, so a held writer has already made room for what it took.
      // pool_present_ is read only after the wait.
      held_.wait(false);
      if (!pool_present_) return fail("sql-database-pool-not-initialized extensions.db");
      return pool_;
    };
    // The writer gets its own copy of the accessor, so it can still reach the pool after database_
    // has been cleared.
    database_ = TraceDatabase{
        .get_pool = get_pool,
        .app = app_,
        .writer = TraceWriter::start(get_pool, app_, blocking_.get_executor(), std::move(options))};
  }
  // Returns once the traces are in the queue, which may mean waiting for room, and says nothing
  // about their commit.
  void insert(std::vector<Result<DebugTrace>> traces) {
    await(debug_trace_insert(database_, traces));
  }
  static DebugTrace made(const std::string& job, int step) {
    // The step travels as the log entry's only argument, where rows() finds it again at
    // $.entry.args[0].
    return debug_trace_new("/in/" + job + ".mp4", job, "video",
                           event::ExtensionConsoleLog{LogEntry{"log", {std::to_string(step)}}})
        .value();
  }
  // (job id, step) of every row, in written order.
  std::vector<std::pair<std::string, std::string>> rows() {
    // SQLite gives a new row a rowid above the largest one in the table, so this order is the
    // order of insertion.
    auto rows = await(pool_->fetch_all(service::sql::Query(
        "SELECT job_id, json_extract(event, '$.entry.args[0]') FROM debug_traces ORDER BY rowid")));
    // An ASSERT cannot be used in a function that returns a value, so a failed query is recorded
    // here and the loop below runs over an empty list.
    EXPECT_TRUE(rows) << rows.error().full_text();
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& row : rows ? *rows : std::vector<service::sql::Row>{})
      out.emplace_back(*row.text(0), *row.text(1));
    return out;
  }

  static sql::JobEntity history_row(const std::string& job) {
    sql::JobEntity row;
    // The id equals the job_id of the job's traces, which lets a trigger look for them.
    row.id = job;
    row.time_started = "2026-01-01 00:00:00.000";
    row.time_finished = "2026-01-01 00:00:01.000";
    row.status = "success";
    row.extension_name = "video";
    row.media_type = "video";
    row.input_file_path = "/in/" + job + ".mp4";
    return row;
  }
  // The ids of the history rows, in written order.
  std::vector<std::string> history() {
    auto rows =
        await(pool_->fetch_all(service::sql::Query("SELECT id FROM jobs_history ORDER BY rowid")));
    EXPECT_TRUE(rows) << rows.error().full_text();
    std::vector<std::string> out;
    for (const auto& row : rows ? *rows : std::vector<service::sql::Row>{})
      out.push_back(*row.text(0));
    return out;
  }
  std::size_t batch_count() {
    std::lock_guard lock(mutex_);
    return batches_.size();
  }

  // One ended transaction. For a failed one, rows also counts the traces lost without being tried.
  struct Batch {
    std::size_t rows;
    bool committed;
    // Events sent before this batch's own.
    std::size_t events_before;
  };
  std::shared_ptr<platform::shell::App> app_;
  TraceDatabase database_;
  // Both switches are set by the test's thread and read on the writer's, so they are atomic.
  std::atomic<bool> pool_present_{true};
  std::atomic<bool> held_{true};
  std::mutex mutex_;
  std::vector<Batch> batches_;
  analytics::ScopedRecordingReports reports_;
};

// A job's steps, each handing over its trace alone. Parameters, not lambda captures: the
// coroutine outlives the expression that starts it.
boost::asio::awaitable<void> one_job(TraceDatabase database, std::string job, int steps) {
  for (int step = 0; step < steps; ++step) {
    std::vector<Result<DebugTrace>> one;
    one.push_back(Writer::made(job, step));
    // Waiting for each hand-over before making the next trace is what keeps a job's steps in order
    // in the queue.
    co_await debug_trace_insert(database, one);
  }
}

// Eight callers hand over 10,000 single traces at once. Jobs may interleave freely, but within
// each job the steps must count up from 0.
TEST_F(Writer, ABurstFromSeveralJobsIsWrittenInOrderInFewTransactionsWithOneEventPerJobAndBatch) {
  start();
  constexpr int kJobs = 8;
  constexpr int kSteps = 1'250;
  std::vector<std::future<void>> callers;
  for (int j = 0; j < kJobs; ++j) {
    callers.push_back(boost::asio::co_spawn(callers_.get_executor(),
                                            one_job(database_, "job-" + std::to_string(j), kSteps),
                                            boost::asio::use_future));
  }
  for (auto& c : callers)
    c.get();
  await(debug_trace_flush(database_));

  const auto written = rows();
  ASSERT_EQ(written.size(), std::size_t{kJobs * kSteps});
  std::map<std::string, int> next;
  for (const auto& [job, step] : written)
    EXPECT_EQ(step, std::to_string(next[job]++)) << job;
  EXPECT_EQ(next.size(), std::size_t{kJobs});

  std::vector<Batch> batches;
  {
    std::lock_guard lock(mutex_);
    batches = batches_;
  }
  // Fewer than 1,000 transactions for 10,000 rows, so more than ten rows each on average.
  EXPECT_LT(batches.size(), written.size() / 10);
  // The events of one batch lie between its hook call and the next one's: no job twice.
  const auto events = app_->emitted();
  for (std::size_t b = 0; b < batches.size(); ++b) {
    EXPECT_TRUE(batches[b].committed);
    // Each hand-over is one trace, so a batch stops exactly at the limit of 2,000.
    EXPECT_LE(batches[b].rows, 2'000u);
    // If batch 0 starts at event 0 and batch 1 at event 8, batch 0 owns events 0 to 7. The last
    // batch owns the rest; the flush is answered after its events were sent, so none is still to
    // come.
    const std::size_t end = b + 1 < batches.size() ? batches[b + 1].events_before : events.size();
    std::set<std::string> jobs;
    for (std::size_t e = batches[b].events_before; e < end; ++e) {
      EXPECT_EQ(events[e].event, kDebugTracesEvent);
      EXPECT_TRUE(jobs.insert(events[e].payload.at("job_id").get<std::string>()).second);
    }
    // A flush mark taken alone opens no transaction, so each batch has rows and therefore at least
    // one job to announce.
    EXPECT_FALSE(jobs.empty());
  }
  EXPECT_TRUE(reports_.keys().empty());
}

struct FaultCase {
  const char* name;
  // Breaks the writer's next batch for the job "bad".
  void (*fault)(Writer& w);
  // Only these leading causes are compared; more may follow them, such as the database's own
  // message.
  std::vector<std::string> causes_front;
};

class WriterFault : public Writer, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(WriterFault, AFailedBatchIsReportedOnceAndTheNextBatchIsWritten) {
  start();
  GetParam().fault(*this);
  insert({made("bad", 0), made("bad", 1)});
  // The flush also returns after a failed write. It has to finish before the pool comes back, or
  // the bad batch might find the pool and be written.
  await(debug_trace_flush(database_));
  pool_present_ = true;
  // The trigger of the second case is still in place here, but it matches only the job "bad".
  insert({made("good", 0)});
  await(debug_trace_flush(database_));

  EXPECT_EQ(rows(), (std::vector<std::pair<std::string, std::string>>{{"good", "0"}}));
  const auto reports = reports_.reports();
  // Two traces were lost in one transaction, which makes one report and not two.
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].key, "ext-engine-upsert-traces-error-upsert");
  ASSERT_GE(reports[0].causes.size(), GetParam().causes_front.size());
  for (std::size_t i = 0; i < GetParam().causes_front.size(); ++i)
    EXPECT_EQ(reports[0].causes[i], GetParam().causes_front[i]);
  // A failed transaction sends no event, so "bad" never appears.
  ASSERT_EQ(app_->emitted().size(), 1u);
  EXPECT_EQ(app_->emitted()[0].payload.dump(), R"({"job_id":"good"})");
}

INSTANTIATE_TEST_SUITE_P(
    Faults, WriterFault,
    ::testing::Values(
        FaultCase{"NoPool",
                  [](Writer& w) { w.pool_present_ = false; },
                  {"debug-trace-insert-pool", "sql-database-pool-not-initialized extensions.db"}},
        FaultCase{"StatementFails",
                  [](Writer& w) {
                    // RAISE(ABORT) fails the INSERT itself, so this case breaks inside an open
                    // transaction, while the other never gets a pool to open one on.
                    w.exec(
                        "CREATE TRIGGER refuse BEFORE INSERT ON debug_traces WHEN NEW.job_id = "
                        "'bad' BEGIN SELECT RAISE(ABORT, 'refused'); END");
                  },
                  {"debug-trace-insert-inside-tx"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Seven traces in one hand-over are packed together and unpacked across transactions of 3, 3 and
// 1. A field equal to the one before it is stored once, so the neighbours below decide which
// fields are shared.
TEST_F(Writer, EveryFieldIsWrittenAsHandedOverAcrossTheTransactionsOfOneLargeHandOver) {
  start(/*max_queued=*/100, /*max_batch=*/3);
  std::vector<DebugTrace> handed;
  auto trace = [&](std::string job, std::optional<std::string> extension, std::string event) {
    DebugTrace t = made(job, static_cast<int>(handed.size()));
    t.extension_name = std::move(extension);
    // An empty event argument keeps the one made() built, whose step is the trace's position in
    // the list.
    if (!event.empty()) t.event = std::move(event);
    handed.push_back(std::move(t));
  };
  trace("a", "video", "");
  // No extension and an empty extension name stay apart.
  trace("a", std::nullopt, "");
  // An absent and an empty name both pack as no text, and this one even counts as a repeat of the
  // trace before. Only the separate presence flag tells them apart.
  trace("b", "", "");
  trace("", "x", R"({"type":"JobEnqueued"})");
  // Later fields lie more than 5,000 bytes further on in the packed text, so a wrong length here
  // would garble the traces after it.
  trace("b", std::nullopt,
        R"({"type":"ExtensionConsoleLog","entry":{"level":"log","args":[")" +
            std::string(5'000, 'e') + "\"]}}");
  // Packed lengths count bytes, not characters, so these letters must come back whole.
  handed[4].input_file_path = "/in/\u00e9t\u00e9 \u65e5\u672c.mp4";
  trace("c", "video", "");
  // This trace starts the third transaction yet shares its job, path and extension with the last
  // of the second, so the remembered positions must survive from one transaction to the next.
  trace("c", "video", "");
  // The batch is a copy, which leaves `handed` intact for the comparison.
  std::vector<Result<DebugTrace>> batch(handed.begin(), handed.end());
  insert(std::move(batch));
  await(debug_trace_flush(database_));

  auto rows = await(pool_->fetch_all(service::sql::Query(
      "SELECT id, timestamp, job_id, input_file_path, extension_name, event FROM debug_traces "
      "ORDER BY rowid")));
  ASSERT_TRUE(rows) << rows.error().full_text();
  std::vector<DebugTrace> written;
  for (const auto& row : *rows) {
    DebugTrace t{*row.text(0), *row.text(1), *row.text(2),
                 *row.text(3), std::nullopt, *row.text(5)};
    // A column without a string gives a null pointer here, so SQL NULL stays an absent name while
    // '' becomes an empty one.
    if (const auto* name = std::get_if<std::string>(&row.at(4))) t.extension_name = *name;
    written.push_back(std::move(t));
  }
  EXPECT_EQ(written, handed);
  std::vector<std::size_t> sizes;
  std::lock_guard lock(mutex_);
  for (const Batch& b : batches_)
    sizes.push_back(b.rows);
  EXPECT_EQ(sizes, (std::vector<std::size_t>{3, 3, 1}));
}

// The rows of a refused transaction that it never reached are lost with it, not written in the
// next transaction; the parts after it are written whole, one event per job each.
TEST_F(Writer, ARefusedTransactionOfALargeHandOverLosesOnlyItsOwnRows) {
  exec(
      "CREATE TRIGGER refuse BEFORE INSERT ON debug_traces WHEN NEW.job_id = 'bad' BEGIN "
      "SELECT RAISE(ABORT, 'refused'); END");
  start(/*max_queued=*/100, /*max_batch=*/3);
  // The parts are a0 bad1 a2, then a3 b4 a5, then b6. The refusal of bad1 also rolls back a0, and
  // a2, never tried, is discarded with them.
  insert({made("a", 0), made("bad", 1), made("a", 2), made("a", 3), made("b", 4), made("a", 5),
          made("b", 6)});
  await(debug_trace_flush(database_));

  EXPECT_EQ(rows(), (std::vector<std::pair<std::string, std::string>>{
                        {"a", "3"}, {"b", "4"}, {"a", "5"}, {"b", "6"}}));
  std::vector<std::pair<std::size_t, bool>> ended;
  {
    std::lock_guard lock(mutex_);
    for (const Batch& b : batches_)
      ended.emplace_back(b.rows, b.committed);
  }
  // The first part counts 3 rows although the database refused its second: the skipped a2 is
  // included.
  EXPECT_EQ(ended, (std::vector<std::pair<std::size_t, bool>>{{3, false}, {3, true}, {1, true}}));
  std::vector<std::string> told;
  for (const auto& e : app_->emitted())
    told.push_back(e.payload.dump());
  // The second part tells a and b in order of first appearance, with a5 adding no second event for
  // a. The last b belongs to the third part.
  EXPECT_EQ(told, (std::vector<std::string>{R"({"job_id":"a"})", R"({"job_id":"b"})",
                                            R"({"job_id":"b"})"}));
  EXPECT_EQ(reports_.reports().size(), 1u);
}

TEST_F(Writer, AFullQueueMakesTheCallerWaitAndDropsNothing) {
  start(/*max_queued=*/4);
  held_ = false;  // the first batch stops before it reaches the pool
  insert({made("j", 0)});
  // Time for the writer to take the first trace; from then on four more fill the queue.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // The writer holds the first trace, so the count is 0 and the whole hand-over is admitted,
  // raising it to 4. Had the writer not yet taken that trace, it could take all five together and
  // leave room again.
  insert({made("j", 1), made("j", 2), made("j", 3), made("j", 4)});
  std::vector<Result<DebugTrace>> last;
  last.push_back(made("j", 5));
  // Now 4 is not below the limit of 4, so this caller waits until the writer takes from the queue.
  // `last` stays alive until waiting.get() has returned.
  auto waiting = boost::asio::co_spawn(callers_.get_executor(), debug_trace_insert(database_, last),
                                       boost::asio::use_future);
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  // The value must change before the notification: a woken waiter checks it again and would go
  // back to sleep on false.
  held_ = true;
  held_.notify_all();
  waiting.get();
  await(debug_trace_flush(database_));
  std::vector<std::pair<std::string, std::string>> expected;
  for (int step = 0; step <= 5; ++step)
    expected.emplace_back("j", std::to_string(step));
  EXPECT_EQ(rows(), expected);
}

TEST_F(Writer, DrainingWaitsForTheQueuedTracesAndGivesUpAtItsTimeOut) {
  start();
  held_ = false;
  insert({made("j", 0)});
  insert({made("j", 1)});
  // The mark sits behind traces the held writer cannot commit, so 50 ms pass without an answer. It
  // stays queued, and the writer later ignores that nobody receives its answer.
  EXPECT_FALSE(database_.writer->drain_for(std::chrono::milliseconds(50)));
  held_ = true;
  held_.notify_all();
  // This second mark is answered only after both traces have been through their transactions, so
  // the rows can be read at once.
  EXPECT_TRUE(database_.writer->drain_for(std::chrono::seconds(2)));
  EXPECT_EQ(rows(), (std::vector<std::pair<std::string, std::string>>{{"j", "0"}, {"j", "1"}}));
}

TEST_F(Writer, HandOversWithinTheLingerShareOneTransactionAndAFlushEndsTheWait) {
  start(100'000, 2'000, /*linger=*/std::chrono::seconds(30));
  for (const char* job : {"a", "b", "c"}) {
    insert({made(job, 0)});
    insert({made(job, 1)});
  }
  const auto before = std::chrono::steady_clock::now();
  await(debug_trace_flush(database_));
  // The linger alone would last 30 seconds, so finishing within 10 shows that the mark cut it
  // short.
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(10));
  EXPECT_EQ(rows(), (std::vector<std::pair<std::string, std::string>>{
                        {"a", "0"}, {"a", "1"}, {"b", "0"}, {"b", "1"}, {"c", "0"}, {"c", "1"}}));
  EXPECT_EQ(batch_count(), 1u);
  // One event per job of the transaction.
  std::vector<std::string> told;
  for (const auto& e : app_->emitted())
    told.push_back(e.payload.at("job_id").get<std::string>());
  EXPECT_EQ(told, (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(Writer, HistoryRowsFollowTheirTracesAndOneRefusedRowLosesNoOther) {
  start(100'000, 2'000, /*linger=*/std::chrono::milliseconds(200));
  // A row standing before its job's traces, or the job "bad", is refused by the database.
  exec(
      "CREATE TRIGGER after_traces BEFORE INSERT ON jobs_history WHEN NEW.id = 'bad' OR NOT "
      "EXISTS (SELECT 1 FROM debug_traces WHERE job_id = NEW.id) BEGIN SELECT RAISE(ABORT, "
      "'refused'); END");
  for (const char* job : {"a", "bad", "b"}) {
    insert({made(job, 0)});
    await(database_.writer->hand_over_history(history_row(job)));
  }
  // Marks are answered after the history rows too, so one flush covers both tables.
  await(debug_trace_flush(database_));
  // When the three rows share a transaction, "bad" makes it fail as a whole; each row is then
  // tried alone, which saves a and b.
  EXPECT_EQ(history(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(rows().size(), 3u);
  const auto reports = reports_.reports();
  // A failed transaction of several rows is not reported itself, only the rows that fail again
  // alone. A history row written ahead of its traces would be refused too and add a report.
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].key, "job-database-upsert-error");
  ASSERT_FALSE(reports[0].causes.empty());
  EXPECT_EQ(reports[0].causes[0], "jobs-history-upsert-job-pool");
}

TEST_F(Writer, TracesAndHistoryQueuedWhenTheLastHandleGoesEndTheLingerAndAreWritten) {
  start(100'000, 2'000, /*linger=*/std::chrono::minutes(1));
  held_ = false;
  insert({made("j", 0), made("j", 1)});
  await(database_.writer->hand_over_history(history_row("j")));
  // Drops the last handle and with it the only sender. The writer sees the queue end and stops
  // waiting, far sooner than its one-minute linger.
  database_ = {};
  held_ = true;
  held_.notify_all();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // With the handle gone no flush is possible, so the table is polled, for five seconds at most.
  // Traces are committed before history, so once the history row shows, both trace rows are there.
  while (history().empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(rows().size(), 2u);
  EXPECT_EQ(history(), std::vector<std::string>{"j"});
}

TEST_F(Writer, TracesQueuedWhenTheLastHandleGoesAreStillWritten) {
  start();
  held_ = false;
  insert({made("j", 0), made("j", 1)});
  // With no linger, the writer is either stopped at the pool with these traces or has yet to take
  // them when the queue closes; both ways they must still be written.
  database_ = {};
  held_ = true;
  held_.notify_all();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (rows().size() < 2 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(rows().size(), 2u);
}

}  // namespace
}  // namespace debug_traces_writer_test
}  // namespace tw::features::ext::engine
