// The table `debug_traces` of the extensions database: its migration texts, the row record
// DebugTrace, and the three statements on it (the batch upsert, the list of traced jobs, and one
// job's traces after a cursor with type and level filters).
//
// The functions here run on one connection and block; the pool runs them on its blocking thread
// (features/ext/engine/debug_traces.h holds the awaitable forms). Every failure carries its
// step's context text above the engine's error.
//
//   TW_TRY(debug_traces_upsert_in_transaction(db, batch));
//   auto rows = TW_TRY(debug_traces_select_for_job(db, {.job_id = "j1", .after_timestamp = ts}));
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "service/sql/connection.h"
#include "utils/error.h"
#include "utils/wire/wire.h"

namespace tw::features::ext::sql {

// Migration version 2 of the extensions database. Stored databases record a checksum of these
// texts: they are exact to the byte.
inline constexpr std::string_view kCreateDebugTracesTableDescription = "create_debug_traces_table";
inline constexpr std::string_view kCreateDebugTracesTable =
    R"(CREATE TABLE IF NOT EXISTS debug_traces
(
  id              TEXT      NOT NULL PRIMARY KEY,

  timestamp       TIMESTAMP NOT NULL,
  job_id          TEXT      NOT NULL,
  input_file_path TEXT      NOT NULL,
  extension_name    TEXT,
  event           JSON      NOT NULL
);

CREATE INDEX IF NOT EXISTS idx_debug_traces_job_id ON debug_traces (job_id);
CREATE INDEX IF NOT EXISTS idx_debug_traces_timestamp ON debug_traces (timestamp);
CREATE INDEX IF NOT EXISTS idx_debug_traces_job_timestamp_id ON debug_traces (job_id, timestamp, id);
CREATE INDEX IF NOT EXISTS idx_debug_traces_extension_name ON debug_traces (extension_name);

CREATE INDEX IF NOT EXISTS idx_debug_traces_event_json_type ON debug_traces (json_extract(event, '$.type'));
CREATE INDEX IF NOT EXISTS idx_debug_traces_event_json_severity ON debug_traces (json_extract(event, '$.entry.level'));
)";
inline constexpr std::string_view kCreateDebugTracesTableRevertDescription =
    "create_debug_traces_table_revert";
inline constexpr std::string_view kCreateDebugTracesTableRevert =
    R"(DROP INDEX IF EXISTS idx_debug_traces_job_id;
DROP INDEX IF EXISTS idx_debug_traces_timestamp;
DROP INDEX IF EXISTS idx_debug_traces_extension_name;

DROP INDEX IF EXISTS idx_debug_traces_event_json_type;
DROP INDEX IF EXISTS idx_debug_traces_event_json_severity;

DROP TABLE IF EXISTS debug_traces;)";

inline constexpr std::string_view kDebugTraceUpsert = R"(-- @formatter:off
INSERT INTO debug_traces (
  id,
  timestamp,
  job_id,
  input_file_path,
  extension_name,
  event
)
VALUES
  (?, ?, ?, ?, ?, ?)
ON CONFLICT (id) DO UPDATE SET
  timestamp = excluded.timestamp,
  job_id = excluded.job_id,
  input_file_path = excluded.input_file_path,
  extension_name = excluded.extension_name,
  event = excluded.event;
-- @formatter:on)";

inline constexpr std::string_view kDebugTracesJobIds = R"(SELECT
  dt.job_id,
  dt.input_file_path,
  MIN(dt.timestamp) AS min_timestamp
FROM
  debug_traces AS dt
GROUP BY
  dt.job_id,
  dt.input_file_path
ORDER BY
  min_timestamp DESC;
)";

// One job's traces after a cursor, as first written: the CROSS JOIN makes the traces the outer
// loop, so every refresh scans the whole table (about 50 ms on 200,000 rows). Kept to measure
// against; the store runs kDebugTracesForJobByJobIndex.
inline constexpr std::string_view kDebugTracesForJob = R"(WITH
  input(job_id, type_filters, level_filters, after_timestamp, after_id) AS (
    VALUES (?, ?, ?, ?, ?)
  )
SELECT
  dt.*
FROM
  debug_traces AS dt
  CROSS JOIN input AS i
WHERE
  dt.job_id = i.job_id
  AND (
    i.after_timestamp IS NULL
    OR dt.timestamp > i.after_timestamp
    OR (
      dt.timestamp = i.after_timestamp
      AND i.after_id IS NOT NULL
      AND dt.id > i.after_id
    )
  )
  AND (
    -- no filters => return everything for the job
    (json_array_length(i.type_filters) = 0 AND json_array_length(i.level_filters) = 0)

    -- OR: any type matches (prefix match)
    OR (
      json_array_length(i.type_filters) > 0
      AND EXISTS (
        SELECT 1
        FROM json_each(i.type_filters) AS tf
        WHERE json_extract(dt.event, '$.type') LIKE tf.value || '%'
      )
    )

    -- OR: any level matches (only for console log events)
    OR (
      json_array_length(i.level_filters) > 0
      AND json_extract(dt.event, '$.type') = 'ExtensionConsoleLog'
      AND EXISTS (
        SELECT 1
        FROM json_each(i.level_filters) AS lf
        WHERE json_extract(dt.event, '$.entry.level') = lf.value
      )
    )
  )
ORDER BY
  dt.timestamp,
  dt.id;
)";

// The same selection with the input row as the outer loop and the traces reached through the
// (job_id, timestamp, id) index: a refresh reads only the job's index entries.
inline constexpr std::string_view kDebugTracesForJobByJobIndex = R"(WITH
  input(job_id, type_filters, level_filters, after_timestamp, after_id) AS (
    VALUES (?, ?, ?, ?, ?)
  )
SELECT
  dt.*
FROM
  input AS i
  CROSS JOIN debug_traces AS dt INDEXED BY idx_debug_traces_job_timestamp_id
WHERE
  dt.job_id = i.job_id
  AND (
    i.after_timestamp IS NULL
    OR dt.timestamp > i.after_timestamp
    OR (
      dt.timestamp = i.after_timestamp
      AND i.after_id IS NOT NULL
      AND dt.id > i.after_id
    )
  )
  AND (
    -- no filters => return everything for the job
    (json_array_length(i.type_filters) = 0 AND json_array_length(i.level_filters) = 0)

    -- OR: any type matches (prefix match)
    OR (
      json_array_length(i.type_filters) > 0
      AND EXISTS (
        SELECT 1
        FROM json_each(i.type_filters) AS tf
        WHERE json_extract(dt.event, '$.type') LIKE tf.value || '%'
      )
    )

    -- OR: any level matches (only for console log events)
    OR (
      json_array_length(i.level_filters) > 0
      AND json_extract(dt.event, '$.type') = 'ExtensionConsoleLog'
      AND EXISTS (
        SELECT 1
        FROM json_each(i.level_filters) AS lf
        WHERE json_extract(dt.event, '$.entry.level') = lf.value
      )
    )
  )
ORDER BY
  dt.timestamp,
  dt.id;
)";

// One trace: the event's stored JSON text with the job, input and extension it concerns.
struct DebugTrace {
  std::string id;
  std::string timestamp;
  std::string job_id;
  std::string input_file_path;
  std::optional<std::string> extension_name;
  std::string event;
  bool operator==(const DebugTrace&) const = default;
};

// One traced job, as the debug-traces window's job selector lists it.
struct JobInfo {
  std::string job_id;
  std::string input_file_path;
  std::string min_timestamp;
  bool operator==(const JobInfo&) const = default;
};

constexpr auto wire_description(wire::For<JobInfo>) {
  using namespace wire;
  return record("JobInfo", field("job_id", &JobInfo::job_id),
                field("input_file_path", &JobInfo::input_file_path),
                field("min_timestamp", &JobInfo::min_timestamp));
}

struct DebugTracesForJobQuery {
  std::string job_id;
  std::optional<std::vector<std::string>> type_filters;
  std::optional<std::vector<std::string>> level_filters;
  std::optional<std::string> after_timestamp;
  std::optional<std::string> after_id;
};

// Trims every entry of Unicode white space and drops the entries left empty; none is empty.
std::vector<std::string> debug_trace_filters_normalize(
    const std::optional<std::vector<std::string>>& filters);

// One transaction over the whole batch, rows in order; any failure rolls back every row of it.
Result<void> debug_traces_upsert_in_transaction(service::sql::Connection& db,
                                                const std::vector<DebugTrace>& batch);
// The same over the rows `next` gives, one at a time, until it gives none: a batch kept in another
// form is made a trace at a time, never held whole a second time. No row is asked for after a
// failure.
Result<void> debug_traces_upsert_in_transaction(service::sql::Connection& db,
                                                const std::function<const DebugTrace*()>& next);
Result<std::vector<JobInfo>> debug_traces_select_job_ids(service::sql::Connection& db);
Result<std::vector<DebugTrace>> debug_traces_select_for_job(
    service::sql::Connection& db, const DebugTracesForJobQuery& query,
    std::string_view statement = kDebugTracesForJobByJobIndex);

}  // namespace tw::features::ext::sql
