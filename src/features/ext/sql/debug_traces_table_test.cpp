/*
 * Runs the schema texts and the statements on a SQLite test connection and checks what they store,
 * select and report. Each test has its own Db, whose constructor creates the table, so no rows
 * carry over between tests. Small builders make traces and their event JSON, and `ids` reduces a
 * result to its ids, so that one expectation covers both content and order. The query fixture
 * loads a fixed set of rows whose timestamps and types overlap, which the cursor and filter tests
 * share.
 */
#include <gtest/gtest.h>

#include <memory>

#include "features/ext/sql/debug_traces_table.h"
#include "service/sql/test_support.h"

namespace tw::features::ext::sql {
namespace {

// `connection` is constructed before the constructor body runs the create text, and `db` is
// declared after it because it refers into it.
struct Db {
  Db() { exec(std::string(kCreateDebugTracesTable)); }
  void exec(const std::string& sql) {
    auto done = connection->execute_batch(sql);
    // ASSERT_TRUE returns from the enclosing function, which must therefore be void. It ends only
    // this helper; the calling test goes on with the failure recorded.
    ASSERT_TRUE(done) << done.error().full_text();
  }
  std::vector<std::string> names(const char* type) {
    std::vector<std::string> out;
    auto rows = connection->fetch_all(
        service::sql::Query("SELECT name FROM sqlite_master WHERE type = ? ORDER BY name")
            .bind(type));
    // This function returns a value, so ASSERT_TRUE cannot be used; after a failed query value_or
    // supplies no rows and the loop is skipped.
    EXPECT_TRUE(rows) << rows.error().full_text();
    for (const auto& r : rows.value_or(std::vector<service::sql::Row>{}))
      out.push_back(r.text(0).value_or("?"));
    return out;
  }
  service::sql::testing::TestConnection connection{"debug-traces"};
  service::sql::Connection& db = *connection;
};

// The defaults let a test name only the fields it is about; std::nullopt for `ext` gives a NULL
// extension name.
DebugTrace trace(std::string id, std::string ts, std::string job, std::string event,
                 std::optional<std::string> ext = "video", std::string input = "/in/a.mp4") {
  return DebugTrace{std::move(id),    std::move(ts),  std::move(job),
                    std::move(input), std::move(ext), std::move(event)};
}

std::string type_event(std::string_view type) {
  return std::string(R"({"type":")") + std::string(type) + R"("})";
}
// Puts the level at `$.entry.level` under the one type that the statements' level filter accepts.
std::string console_event(std::string_view level) {
  return std::string(R"({"type":"ExtensionConsoleLog","entry":{"level":")") + std::string(level) +
         R"(","args":[]}})";
}

std::vector<std::string> ids(const Result<std::vector<DebugTrace>>& rows) {
  std::vector<std::string> out;
  // A failure becomes a single entry with the error text, so it cannot pass for an empty
  // selection, and a failed EXPECT_EQ prints the cause.
  if (!rows) return {"error: " + rows.error().full_text()};
  for (const auto& r : *rows)
    out.push_back(r.id);
  return out;
}

TEST(DebugTracesTable, StatementTextsAreExactToTheByte) {
  EXPECT_EQ(kCreateDebugTracesTable.size(), 859u);
  EXPECT_EQ(kCreateDebugTracesTableRevert.size(), 299u);
  EXPECT_EQ(kDebugTraceUpsert.size(), 374u);
  EXPECT_EQ(kDebugTracesJobIds.size(), 179u);
  EXPECT_EQ(kDebugTracesForJob.size(), 1190u);
  // The create text ends with a line break and the revert text does not; both facts are part of
  // the bytes that get checksummed.
  EXPECT_EQ(kCreateDebugTracesTable.back(), '\n');
  EXPECT_NE(kCreateDebugTracesTableRevert.back(), '\n');
}

TEST(DebugTracesTable, MigrationCreatesTableAndSixIndexesAndRevertRemovesAll) {
  Db db;
  EXPECT_EQ(db.names("table"), std::vector<std::string>{"debug_traces"});
  // Seven names for six declared indexes: SQLite adds the autoindex itself to enforce the TEXT
  // primary key.
  EXPECT_EQ(db.names("index"),
            (std::vector<std::string>{
                "idx_debug_traces_event_json_severity", "idx_debug_traces_event_json_type",
                "idx_debug_traces_extension_name", "idx_debug_traces_job_id",
                "idx_debug_traces_job_timestamp_id", "idx_debug_traces_timestamp",
                "sqlite_autoindex_debug_traces_1"}));
  db.exec(std::string(kCreateDebugTracesTable));  // IF NOT EXISTS: runs again harmlessly
  // The revert text does not name idx_debug_traces_job_timestamp_id; that index goes because
  // SQLite drops a table's indexes along with the table.
  db.exec(std::string(kCreateDebugTracesTableRevert));
  EXPECT_TRUE(db.names("table").empty());
  EXPECT_TRUE(db.names("index").empty());
}

TEST(DebugTracesTable, UpsertWritesInOrderStoresNullAndReplacesAnExistingId) {
  Db db;
  ASSERT_TRUE(debug_traces_upsert_in_transaction(
      db.db, {trace("t1", "2026-01-01 00:00:00.000", "j", type_event("JobEnqueued"), std::nullopt),
              trace("t2", "2026-01-01 00:00:00.001", "j", type_event("JobStarted"))}));
  auto rows = debug_traces_select_for_job(db.db, {.job_id = "j"});
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0].extension_name, std::nullopt);
  EXPECT_EQ((*rows)[1].extension_name, "video");

  // Same id with every other column changed. The conflict branch must move the row from job j to
  // job k, leaving j with t2 alone and k with a row equal in every field.
  const DebugTrace replaced =
      trace("t1", "2026-02-02 00:00:00.000", "k", type_event("JobError"), "gif", "/in/b.gif");
  ASSERT_TRUE(debug_traces_upsert_in_transaction(db.db, {replaced}));
  EXPECT_EQ(ids(debug_traces_select_for_job(db.db, {.job_id = "j"})),
            std::vector<std::string>{"t2"});
  auto moved = debug_traces_select_for_job(db.db, {.job_id = "k"});
  ASSERT_TRUE(moved);
  EXPECT_EQ(*moved, std::vector<DebugTrace>{replaced});
}

TEST(DebugTracesTable, AFailingRowRollsBackTheWholeBatch) {
  Db db;
  // The trigger makes the third row fail after t1 and t2 have gone in. RAISE(ABORT) undoes only
  // its own statement and leaves the transaction open, so the empty selection below depends on the
  // explicit ROLLBACK.
  db.exec(
      "CREATE TRIGGER refuse BEFORE INSERT ON debug_traces WHEN NEW.id = 'bad' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  auto r = debug_traces_upsert_in_transaction(
      db.db, {trace("t1", "2026-01-01 00:00:00.000", "j", type_event("JobEnqueued")),
              trace("t2", "2026-01-01 00:00:00.001", "j", type_event("JobEnqueued")),
              trace("bad", "2026-01-01 00:00:00.002", "j", type_event("JobEnqueued"))});
  ASSERT_FALSE(r);
  // message() gives the outermost context, while the trigger's own text is found at the root
  // cause.
  EXPECT_EQ(r.error().message(), "debug-trace-insert-inside-tx");
  EXPECT_NE(r.error().root_cause().find("refused"), std::string::npos);
  EXPECT_TRUE(ids(debug_traces_select_for_job(db.db, {.job_id = "j"})).empty());
  // The connection is usable again: no transaction left open.
  EXPECT_FALSE(db.db.in_transaction());
  EXPECT_TRUE(debug_traces_upsert_in_transaction(
      db.db, {trace("t3", "2026-01-01 00:00:00.000", "j", type_event("JobEnqueued"))}));
}

// Rows go in out of order: b before a at the same timestamp, and c, the earliest of job j, third.
// ORDER BY therefore has to produce the expected sequence. The type of e extends that of d, for
// the prefix tests, and x belongs to another job, so it must stay out of j's results.
class DebugTracesQuery : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(debug_traces_upsert_in_transaction(
        db.db, {
                   trace("b", "2026-01-01 00:00:01.000", "j", type_event("JobStarted")),
                   trace("a", "2026-01-01 00:00:01.000", "j", type_event("JobEnqueued")),
                   trace("c", "2026-01-01 00:00:00.500", "j", type_event("FileAdded")),
                   trace("d", "2026-01-01 00:00:02.000", "j",
                         type_event("ExtensionStageProcessStdoutLine")),
                   trace("e", "2026-01-01 00:00:02.000", "j",
                         type_event("ExtensionStageProcessStdoutLineHandlingResult")),
                   trace("f", "2026-01-01 00:00:03.000", "j", console_event("warn")),
                   trace("g", "2026-01-01 00:00:03.001", "j", console_event("log")),
                   trace("h", "2026-01-01 00:00:04.000", "j", type_event("JobFinished")),
                   trace("x", "2026-01-01 00:00:00.000", "other", type_event("JobStarted")),
               }));
  }
  // An empty job id stands for j, so the queries below need to name only their cursor or filters.
  std::vector<std::string> select(DebugTracesForJobQuery q) {
    q.job_id = q.job_id.empty() ? "j" : q.job_id;
    return ids(debug_traces_select_for_job(db.db, q));
  }
  using V = std::vector<std::string>;
  Db db;
};

TEST_F(DebugTracesQuery, CursorRules) {
  // These fixed-width timestamps compare as text in time order. c at 00.500 comes first, and at
  // 01.000 the id puts a before b.
  EXPECT_EQ(select({}), (V{"c", "a", "b", "d", "e", "f", "g", "h"}));
  // Equal timestamp without an id: left out.
  EXPECT_EQ(select({.after_timestamp = "2026-01-01 00:00:01.000"}), (V{"d", "e", "f", "g", "h"}));
  // Equal timestamp with an id: only the greater ids of that timestamp.
  EXPECT_EQ(select({.after_timestamp = "2026-01-01 00:00:01.000", .after_id = "a"}),
            (V{"b", "d", "e", "f", "g", "h"}));
  // An id without a timestamp is ignored.
  EXPECT_EQ(select({.after_id = "g"}), (V{"c", "a", "b", "d", "e", "f", "g", "h"}));
  // h is last in (timestamp, id) order, so a cursor on it leaves nothing. That and an unknown job
  // give an empty list, not an error.
  EXPECT_EQ(select({.after_timestamp = "2026-01-01 00:00:04.000", .after_id = "h"}), V{});
  EXPECT_EQ(select({.job_id = "none"}), V{});
}

TEST_F(DebugTracesQuery, TypeFiltersArePrefixesUnderLikeRules) {
  EXPECT_EQ(select({.type_filters = V{"Job"}}), (V{"a", "b", "h"}));
  // LIKE ignores ASCII case by default, so `job` selects the same rows as `Job`.
  EXPECT_EQ(select({.type_filters = V{"job"}}), (V{"a", "b", "h"}));
  EXPECT_EQ(select({.type_filters = V{"ExtensionStageProcessStdoutLine"}}), (V{"d", "e"}));
  // The filter is part of a LIKE pattern, so its own % and _ are wildcards: `%Result` finds e, and
  // in `Job_i` the underscore takes the F of JobFinished.
  EXPECT_EQ(select({.type_filters = V{"%Result"}}), (V{"e"}));
  EXPECT_EQ(select({.type_filters = V{"Job_i"}}), (V{"h"}));
  // The space and the U+3000 are trimmed before SQL sees the filter; left in place, they would
  // keep it from matching h.
  EXPECT_EQ(select({.type_filters = V{"FileAdded", " JobFinished\u3000"}}), (V{"c", "h"}));
  // Entries that are only white space are dropped: no filter at all.
  EXPECT_EQ(select({.type_filters = V{"  ", ""}}), (V{"c", "a", "b", "d", "e", "f", "g", "h"}));
}

TEST_F(DebugTracesQuery, TheIndexedStatementSelectsWhatTheOriginalDoes) {
  // Covers no cursor, a timestamp alone, a timestamp with an id, an id alone, both filters
  // together and another job.
  const std::vector<DebugTracesForJobQuery> queries = {
      {.job_id = "j"},
      {.job_id = "j", .after_timestamp = "2026-01-01 00:00:01.000"},
      {.job_id = "j", .after_timestamp = "2026-01-01 00:00:01.000", .after_id = "a"},
      {.job_id = "j", .after_id = "z"},
      {.job_id = "j", .type_filters = V{"Job", "Ext"}, .level_filters = V{"log"}},
      {.job_id = "other"},
  };
  for (const auto& q : queries) {
    auto original = debug_traces_select_for_job(db.db, q, kDebugTracesForJob);
    auto indexed = debug_traces_select_for_job(db.db, q);
    ASSERT_TRUE(original && indexed);
    // Compares whole records in order, so a differing sort or column fails as well as a missing
    // row.
    EXPECT_EQ(*indexed, *original);
  }
}

TEST_F(DebugTracesQuery, LevelFiltersSelectOnlyConsoleEventsByExactLevel) {
  EXPECT_EQ(select({.level_filters = V{"warn"}}), (V{"f"}));
  // Levels are compared with `=`, which is case-sensitive, unlike the LIKE used for types.
  EXPECT_EQ(select({.level_filters = V{"WARN"}}), V{});
  // The two filters are joined by OR: g already matches by type, so the level `warn` does not
  // narrow the result to f.
  EXPECT_EQ(select({.type_filters = V{"ExtensionConsoleLog"}, .level_filters = V{"warn"}}),
            (V{"f", "g"}));
  // h comes in by its type and g by its level; f, a console event at `warn`, matches neither.
  EXPECT_EQ(select({.type_filters = V{"JobFinished"}, .level_filters = V{"log"}}), (V{"g", "h"}));
}

TEST(DebugTracesJobIds, OnePerJobAndInputNewestFirst) {
  Db db;
  auto empty = debug_traces_select_job_ids(db.db);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  // Rows 1 and 2 share job and input, so they fold into one entry with the earlier time, 00:00:01.
  // Rows 3 and 4 share only the job and stay two entries. An event of `{}` is enough, since this
  // statement does not read events.
  ASSERT_TRUE(debug_traces_upsert_in_transaction(
      db.db, {trace("1", "2026-01-01 00:00:05.000", "old", "{}"),
              trace("2", "2026-01-01 00:00:01.000", "old", "{}"),
              trace("3", "2026-01-02 00:00:00.000", "new", "{}"),
              trace("4", "2026-01-03 00:00:00.000", "new", "{}", std::nullopt, "/in/other.mp4")}));
  auto jobs = debug_traces_select_job_ids(db.db);
  ASSERT_TRUE(jobs);
  EXPECT_EQ(*jobs, (std::vector<JobInfo>{{"new", "/in/other.mp4", "2026-01-03 00:00:00.000"},
                                         {"new", "/in/a.mp4", "2026-01-02 00:00:00.000"},
                                         {"old", "/in/a.mp4", "2026-01-01 00:00:01.000"}}));
  EXPECT_EQ(
      wire::write_json((*jobs)[2]),
      R"({"job_id":"old","input_file_path":"/in/a.mp4","min_timestamp":"2026-01-01 00:00:01.000"})");
}

TEST(DebugTracesTable, StatementFailuresCarryTheirStep) {
  Db db;
  // With the table gone both selects fail in the engine, which shows each step's context above
  // SQLite's own message.
  db.exec(std::string(kCreateDebugTracesTableRevert));
  auto jobs = debug_traces_select_job_ids(db.db);
  ASSERT_FALSE(jobs);
  EXPECT_EQ(jobs.error().message(), "debug-trace-get-job-ids");
  auto rows = debug_traces_select_for_job(db.db, {.job_id = "j"});
  ASSERT_FALSE(rows);
  EXPECT_EQ(rows.error().message(), "debug-trace-get-for-job");
  EXPECT_NE(rows.error().root_cause().find("no such table"), std::string::npos);
}

}  // namespace
}  // namespace tw::features::ext::sql
