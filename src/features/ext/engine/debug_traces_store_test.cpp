/*
 * Tests the trace store and the export against a real database in a fresh folder, with recorders
 * in place of the shell's listeners, the error reports and the save dialog. The store tests insert
 * batches, then compare the rows read back, the events emitted and the reports made. The export
 * fixture extends the store fixture, so its tests fill the table the same way before they run an
 * export and read the file. No writer is set on the database, so an awaited insert has already
 * been committed or refused when it returns.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <mutex>

#include "features/analytics/report.h"
#include "features/ext/engine/debug_traces.h"
#include "features/ext/engine/debug_traces_export.h"
#include "features/ext/engine/extensions_db_test_support.h"
#include "platform/dialogs/dialogs.h"
#include "platform/shell/shell.h"
#include "platform/shell/test_support.h"
#include "service/sql/pool.h"
#include "support/file_tree.h"
#include "zodovud/path/fs.h"

namespace tw::features::ext::engine {
namespace {

using service::sql::Connection;
using service::sql::Pool;

// The payload is kept as dumped JSON text, so tests can compare it with a literal.
struct Emitted {
  std::string event;
  std::string payload;
};

// A pool on a fresh database holding the debug_traces table, and a recording emit.
class TraceStore : public testing::ExtensionsDbFixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(open_pool({sql::kCreateDebugTracesTable}));
    // Counts each request, so a test can prove that the pool was not asked for. It looks at pool_
    // on each call, which lets a test take the pool away midway and put it back.
    database_.get_pool = [this]() -> Result<std::shared_ptr<Pool>> {
      ++pool_asked_;
      if (!pool_) return fail("sql-database-pool-not-initialized extensions.db");
      return pool_;
    };
    platform::shell::Builder builder;
    auto app = builder.build(platform::shell::testing::test_context());
    ASSERT_TRUE(app) << app.error().full_text();
    database_.app = *app;
  }
  void insert(const std::vector<Result<DebugTrace>>& traces) {
    await(debug_trace_insert(database_, traces));
  }
  // A failed read is recorded as a test failure and then gives an empty list, so the message shows
  // the store's error and the test can go on.
  std::vector<DebugTrace> job(std::string id) {
    auto rows = await(debug_traces_get_for_job(database_, std::move(id), std::nullopt, std::nullopt,
                                               std::nullopt, std::nullopt));
    EXPECT_TRUE(rows) << rows.error().full_text();
    return rows ? *rows : std::vector<DebugTrace>{};
  }
  std::vector<Emitted> emitted() {
    std::vector<Emitted> out;
    for (const auto& e : database_.app->emitted()) {
      EXPECT_EQ(e.target, std::nullopt);  // every web view
      out.push_back({e.event, e.payload.dump()});
    }
    return out;
  }
  // The input path follows from the job: "j" gives /in/j.mp4. A trace that cannot be built makes
  // value() throw, which fails the test at once.
  static DebugTrace made(std::string job, InnerEvent event,
                         std::optional<std::string> ext = "video") {
    return debug_trace_new("/in/" + job + ".mp4", job, std::move(ext), std::move(event)).value();
  }

  platform::shell::testing::TempXdg xdg_;
  TraceDatabase database_;
  std::atomic<int> pool_asked_{0};
  analytics::ScopedRecordingReports reports_;
};

TEST_F(TraceStore, BatchSkipsTheUnbuildableEntryAndEmitsOnceWithTheFirstJob) {
  std::vector<Result<DebugTrace>> batch;
  batch.push_back(made("j1", event::JobEnqueued{}));
  // This entry stands for a trace whose construction failed. It must cost one report and no row,
  // while its neighbours on both sides are still stored.
  batch.push_back(std::unexpected(Error("writer").context("debug-trace-new")));
  batch.push_back(made("j2", event::JobError{"boom"}, std::nullopt));
  insert(batch);
  const auto first = job("j1");
  const auto third = job("j2");
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(third.size(), 1u);
  EXPECT_EQ(first[0], *batch[0]);
  EXPECT_EQ(third[0], *batch[2]);
  EXPECT_EQ(third[0].extension_name, std::nullopt);
  // Two jobs were written but one event goes out, since a batch is announced by its first row
  // alone.
  ASSERT_EQ(emitted().size(), 1u);
  EXPECT_EQ(emitted()[0].event, "ext-debug-traces");
  EXPECT_EQ(emitted()[0].payload, R"({"job_id":"j1"})");
  EXPECT_EQ(reports_.keys(), std::vector<std::string>{"ext-engine-upsert-traces-error-create"});
}

TEST_F(TraceStore, AStatementFailureRollsTheBatchBackAndEmitsNothing) {
  // The trigger refuses the third row, after two good ones. In SQLite, ABORT undoes the failing
  // statement and leaves the transaction open, so the absence of the good rows shows that the
  // store rolled back the whole batch.
  exec(
      "CREATE TRIGGER refuse BEFORE INSERT ON debug_traces WHEN NEW.job_id = 'bad' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  insert({made("j", event::JobEnqueued{}), made("j", event::JobStarted{nullptr}),
          made("bad", event::JobEnqueued{})});
  EXPECT_TRUE(job("j").empty());
  EXPECT_TRUE(emitted().empty());
  const auto reports = reports_.reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].key, "ext-engine-upsert-traces-error-upsert");
  ASSERT_GE(reports[0].causes.size(), 2u);
  // The outermost cause comes from inside the transaction. Had no connection been available, it
  // would be "debug-trace-insert-pool-tx-begin".
  EXPECT_EQ(reports[0].causes[0], "debug-trace-insert-inside-tx");
  EXPECT_NE(reports[0].causes.back().find("refused"), std::string::npos);
}

TEST_F(TraceStore, ReinsertingAnIdReplacesTheOtherFiveColumns) {
  DebugTrace t = made("j", event::JobEnqueued{});
  insert({t});
  // Same id, with the other columns all changed, the job included. The row therefore moves from
  // "j" to "k" and leaves nothing under the old job.
  DebugTrace again{t.id,         "2030-01-01 00:00:00.000",
                   "k",          "/in/other.gif",
                   std::nullopt, R"({"type":"JobError","error_message":"x"})"};
  insert({again});
  EXPECT_TRUE(job("j").empty());
  EXPECT_EQ(job("k"), std::vector<DebugTrace>{again});
  // Each insert call announces itself, even when it replaces a row.
  EXPECT_EQ(emitted().size(), 2u);
}

TEST_F(TraceStore, EmptyOrAllFailedListsTouchNothing) {
  insert({});
  // Both entries are dropped, which leaves an empty batch. That gives two creation reports, but no
  // request for the pool and no event.
  insert({std::unexpected(Error("a")), std::unexpected(Error("b"))});
  EXPECT_EQ(pool_asked_.load(), 0);
  EXPECT_TRUE(emitted().empty());
  EXPECT_EQ(reports_.keys(), (std::vector<std::string>{"ext-engine-upsert-traces-error-create",
                                                       "ext-engine-upsert-traces-error-create"}));
}

TEST_F(TraceStore, WithoutAPoolTheBatchIsReportedWithItsChain) {
  // Hides the pool from the provider while keeping it alive in a local.
  auto pool = std::exchange(pool_, nullptr);
  insert({made("j", event::JobEnqueued{})});
  auto jobs = await(debug_traces_get_job_ids(database_));
  auto rows = await(debug_traces_get_for_job(database_, "j", std::nullopt, std::nullopt,
                                             std::nullopt, std::nullopt));
  // Put back before the assertions, because a failing ASSERT leaves the test at once and would
  // otherwise leave the fixture without its pool.
  pool_ = pool;
  const auto reports = reports_.reports();
  // Three calls failed but one report exists: the insert reports its error, while the two queries
  // return theirs to the caller.
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].key, "ext-engine-upsert-traces-error-upsert");
  EXPECT_EQ(reports[0].causes,
            (std::vector<std::string>{"debug-trace-insert-pool",
                                      "sql-database-pool-not-initialized extensions.db"}));
  EXPECT_TRUE(emitted().empty());
  ASSERT_FALSE(jobs);
  EXPECT_EQ(jobs.error().message(), "debug-trace-get-job-ids-pool");
  ASSERT_FALSE(rows);
  EXPECT_EQ(rows.error().message(), "debug-trace-get-for-job-pool");
}

TEST_F(TraceStore, QueriesGoThroughThePoolWithFiltersAndCursor) {
  insert({made("j", event::JobEnqueued{})});
  insert({made("j", event::ExtensionConsoleLog{LogEntry{"warn", {"a"}}})});
  insert({made("j", event::ExtensionConsoleLog{LogEntry{"log", {"b"}}})});
  auto all = job("j");
  ASSERT_EQ(all.size(), 3u);
  // The filter is padded with blanks and must still match the level "warn", and must leave out the
  // "log" row and the event that has no level.
  auto warn = await(debug_traces_get_for_job(database_, "j", std::nullopt,
                                             std::vector<std::string>{" warn "}, std::nullopt,
                                             std::nullopt));
  ASSERT_TRUE(warn);
  ASSERT_EQ(warn->size(), 1u);
  EXPECT_NE((*warn)[0].event.find("\"warn\""), std::string::npos);
  auto after = await(debug_traces_get_for_job(database_, "j", std::nullopt, std::nullopt,
                                              all[1].timestamp, all[1].id));
  ASSERT_TRUE(after);
  // Traces made in quick succession can share a timestamp, so the cursor is a pair: a row follows
  // it when its timestamp is later, or when the timestamp is equal and its id is greater.
  for (const auto& t : *after) {
    EXPECT_TRUE(t.timestamp > all[1].timestamp ||
                (t.timestamp == all[1].timestamp && t.id > all[1].id));
  }
  auto jobs = await(debug_traces_get_job_ids(database_));
  ASSERT_TRUE(jobs);
  ASSERT_EQ(jobs->size(), 1u);
  // Rows come back oldest first, so the first one carries the job's minimum.
  EXPECT_EQ((*jobs)[0].min_timestamp, all[0].timestamp);
}

// --- export ------------------------------------------------------------------------------------

using tw::testing::read_file_bytes;

class TraceExport : public TraceStore {
 protected:
  // Passes no owner window, and returns the result unopened so that tests can look at success,
  // cancellation and errors alike.
  Result<bool> run(DebugTracesExportScope scope, std::optional<std::string> job_id) {
    return await(debug_traces_export(database_, dialog_, blocking_.get_executor(), scope,
                                     std::move(job_id), std::nullopt));
  }
  std::filesystem::path target() const { return dir_.path() / "out.json"; }
  // What the save dialog was asked, in order.
  std::vector<platform::dialogs::SaveOptions> asked() const {
    std::vector<platform::dialogs::SaveOptions> out;
    for (const auto& a : dialog_.asked())
      out.push_back(std::get<platform::dialogs::SaveOptions>(a));
    return out;
  }
  platform::dialogs::ScriptedDialogs dialog_;
};

TEST_F(TraceExport, CurrentFileWritesTheJobsTracesAfterAskingOnce) {
  const DebugTrace t = made("j", event::JobFinished{true, std::nullopt}, std::nullopt);
  insert({t});
  insert({made("other", event::JobEnqueued{})});
  {
    // The inner block closes the stream, so the old content is on disk before the export starts.
    // Being different text, any remainder of it would break the exact comparison below.
    std::ofstream old(target());
    old << "an older, longer file that must be replaced entirely";
  }
  dialog_.answer_save(target());
  auto saved = run(DebugTracesExportScope::current_file, "j");
  ASSERT_TRUE(saved) << saved.error().full_text();
  EXPECT_TRUE(*saved);
  ASSERT_EQ(asked().size(), 1u);
  EXPECT_EQ(asked()[0].file_name, "tarnwhistle-debug-traces.json");
  ASSERT_EQ(asked()[0].filters.size(), 1u);
  EXPECT_EQ(asked()[0].filters[0].name, "JSON");
  EXPECT_EQ(asked()[0].filters[0].extensions, std::vector<std::string>{"json"});
  // Compares the bytes, which fixes the order of the fields, writes absent values as null and
  // embeds the event as an object rather than as a quoted string. The trace of "other" must not
  // appear.
  EXPECT_EQ(read_file_bytes(target()),
            R"({"debug_traces":[{"id":")" + t.id + R"(","timestamp":")" + t.timestamp +
                R"(","job_id":"j","input_file_path":"/in/j.mp4","extension_name":null,)"
                R"("event":{"type":"JobFinished","is_success":true,"error_message":null}}]})");
  EXPECT_TRUE(reports_.keys().empty());
}

TEST_F(TraceExport, AllFilesKeepsOneEntryPerJobInByteOrder) {
  insert({made("b", event::JobEnqueued{})});
  insert({made("B", event::JobEnqueued{})});
  // The same job under a second input path is listed twice by the job list.
  insert({debug_trace_new("/in/second.mp4", "b", std::nullopt, event::JobEnqueued{}).value()});
  dialog_.answer_save(target());
  auto saved = run(DebugTracesExportScope::all_files, std::nullopt);
  ASSERT_TRUE(saved) << saved.error().full_text();
  const std::string text = read_file_bytes(target());
  // ordered_json keeps the keys as they stand in the text. The plain json type would sort them and
  // hide a wrong order.
  auto parsed = nlohmann::ordered_json::parse(text);
  std::vector<std::string> keys;
  for (const auto& [k, v] : parsed["files"].items())
    keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"B", "b"}));
  // Both traces of "b" are present, one for each input path, and neither is doubled by the second
  // listing.
  EXPECT_EQ(parsed["files"]["b"]["debug_traces"].size(), 2u);
  EXPECT_EQ(parsed["files"]["B"]["debug_traces"].size(), 1u);
}

TEST_F(TraceExport, EmptyTableAndCancelledDialog) {
  dialog_.answer_save(target());
  // An empty table is still a successful export: it saves a file with an empty map, and an unknown
  // job saves one with an empty list.
  ASSERT_TRUE(run(DebugTracesExportScope::all_files, std::nullopt).value());
  EXPECT_EQ(read_file_bytes(target()), R"({"files":{}})");
  dialog_.answer_save(target());
  ASSERT_TRUE(run(DebugTracesExportScope::current_file, "nobody").value());
  EXPECT_EQ(read_file_bytes(target()), R"({"debug_traces":[]})");
  // Removes the file from the earlier exports, so that its absence at the end proves the cancelled
  // run wrote nothing.
  std::filesystem::remove(target());
  dialog_.answer_save(std::nullopt);
  auto cancelled = run(DebugTracesExportScope::current_file, "nobody");
  ASSERT_TRUE(cancelled);
  EXPECT_FALSE(*cancelled);
  EXPECT_FALSE(std::filesystem::exists(target()));
}

TEST_F(TraceExport, AFullDiskFailsTheExportAndLeavesThePreviousExportAndNoFragment) {
  // 400 messages of 500 characters make at least 200,000 bytes of text, enough to need more than
  // one write.
  for (int i = 0; i < 400; ++i)
    insert({made("j", event::ExtensionConsoleLog{LogEntry{"log", {std::string(500, 'a')}}})});
  {
    std::ofstream old(target());
    old << "the previous export";
  }
  dialog_.answer_save(target());
  int writes = 0;
  zodovud::path::ScopedFsFault full_disk([&](std::string_view step, std::string_view) {
    // The first write sees 0 > 0 and passes, the second sees 1 > 0 and gets ENOSPC, so the disk
    // fills up halfway through the file. Other steps stop at the comparison and are not counted.
    return step == "write" && writes++ > 0 ? ENOSPC : 0;
  });
  auto r = run(DebugTracesExportScope::current_file, "j");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "ext-export-debug-traces-write path=" + target().string());
  EXPECT_EQ(r.error().root_cause(), Error::os(ENOSPC).message());
  EXPECT_GT(writes, 1) << "the export was expected to span several blocks";
  EXPECT_EQ(read_file_bytes(target()), "the previous export");
  std::vector<std::string> names;
  // The temporary file is made beside the target, so the target's folder is where a leftover would
  // be found.
  for (const auto& e : std::filesystem::directory_iterator(target().parent_path()))
    if (e.path().filename().string().find("tarnwhistle-tmp") != std::string::npos)
      names.push_back(e.path().filename().string());
  // The streamed name is evaluated only when the check fails, so front() is not called on an empty
  // list.
  EXPECT_TRUE(names.empty()) << names.front();
  EXPECT_EQ(reports_.keys(), std::vector<std::string>{"ext-export-debug-traces-error"});
}

TEST_F(TraceExport, EveryFailureIsReportedAndNoDialogOpensBeforeTheTextIsComplete) {
  // The event is valid JSON with an unknown type, so the row can be stored and queried, and fails
  // only when it is converted to a Dto.
  exec(R"(INSERT INTO debug_traces VALUES ('t1', '2026-01-01 00:00:00.000', 'j', '/a', NULL,)"
       R"( '{"type":"NoSuchEvent"}'))");
  struct Row {
    DebugTracesExportScope scope;
    std::optional<std::string> job_id;
    std::vector<std::string> chain_head;
  };
  for (const Row& row : std::vector<Row>{
           {DebugTracesExportScope::current_file,
            std::nullopt,
            {"ext-export-debug-traces-current-file-missing-job-id"}},
           {DebugTracesExportScope::current_file,
            "j",
            {"ext-export-debug-traces-dto-conversion job_id=j", "debug-trace-entity-to-dto"}},
           {DebugTracesExportScope::all_files,
            std::nullopt,
            {"ext-export-debug-traces-dto-conversion job_id=j", "debug-trace-entity-to-dto"}},
       }) {
    // Cleared for each case, so that the check below sees exactly the one report of this run.
    reports_.sink().clear();
    auto r = run(row.scope, row.job_id);
    ASSERT_FALSE(r);
    const auto& chain = r.error().chain();
    ASSERT_GE(chain.size(), row.chain_head.size());
    // Only the head of the chain is compared, as deeper causes may follow. Both scopes give the
    // same head for the bad row, because all_files adds no context around a job's own error.
    EXPECT_EQ(std::vector<std::string>(chain.begin(), chain.begin() + row.chain_head.size()),
              row.chain_head);
    EXPECT_EQ(reports_.keys(), std::vector<std::string>{"ext-export-debug-traces-error"});
  }
  // Three exports failed without a single dialog, which shows that the text is built before the
  // user is asked.
  EXPECT_TRUE(asked().empty());
  EXPECT_FALSE(std::filesystem::exists(target()));

  // With the bad row gone the text can be built, so the next failure must come from the write.
  exec("DELETE FROM debug_traces");
  reports_.sink().clear();
  // The parent folder does not exist, so the system answers with error 2, no such file or
  // directory.
  const auto unwritable_path = dir_.path() / "missing-dir" / "out.json";
  dialog_.answer_save(unwritable_path);
  auto unwritable = run(DebugTracesExportScope::current_file, "j");
  ASSERT_FALSE(unwritable);
  EXPECT_EQ(unwritable.error().message(),
            "ext-export-debug-traces-write path=" + unwritable_path.string());
  EXPECT_NE(unwritable.error().root_cause().find("(os error 2)"), std::string::npos);
  EXPECT_EQ(reports_.keys(), std::vector<std::string>{"ext-export-debug-traces-error"});

  // Without a pool each scope fails at its first read: all_files at the job list, current_file at
  // the job's own query. The pool returns before the assertions, which may end the test early.
  auto pool = std::exchange(pool_, nullptr);
  auto no_pool = run(DebugTracesExportScope::all_files, std::nullopt);
  auto no_pool_job = run(DebugTracesExportScope::current_file, "j");
  pool_ = pool;
  ASSERT_FALSE(no_pool);
  EXPECT_EQ(no_pool.error().message(), "ext-export-debug-traces-job-ids");
  ASSERT_FALSE(no_pool_job);
  EXPECT_EQ(no_pool_job.error().message(), "ext-export-debug-traces-query job_id=j");
}

}  // namespace
}  // namespace tw::features::ext::engine
