// Reading result rows of the extensions database's tables into their records: `JobEntity` (one
// row of `jobs_history`), `DebugTrace` (one row of `debug_traces`) and `JobInfo` (one row of the
// traced-jobs list).
//
// Every field is found by its column's name, so a query may return the columns in any order and
// more of them than the record needs. A text field takes a TEXT value unchanged, an integer field
// an INTEGER value; NULL is accepted only where the field is optional. Anything else fails the
// row, and with it the caller's query, with an error naming the column: nothing is repaired or
// defaulted (a negative size, which no writer stores, is out of range). Fields are read in the
// record's documented order (id, the two time stamps, status, error details, extension, media
// type, input path and size, output path and size, the two presets texts), so the first failing
// of them is the one reported. Stored time stamps are taken as text, unparsed.
//
//   auto rows = TW_TRY(db.fetch_all(query));
//   auto job = TW_TRY(job_entity_from_row(rows.at(0)));
//   // "sql-column-decode column=input_file_size_bytes expected=INTEGER stored=TEXT"
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "features/ext/sql/debug_traces_table.h"
#include "features/ext/sql/jobs_history_table.h"
#include "service/sql/connection.h"
#include "utils/error.h"
#include "utils/wire/wire.h"

namespace tw::features::ext::sql {

// `JobEntity` is the job-history row of jobs_history_table.h, one type for the writer and the
// readers. The front end receives it with these members in this order.
constexpr auto wire_description(wire::For<JobEntity>) {
  using namespace wire;
  using E = JobEntity;
  return record("JobEntity", field("id", &E::id), field("time_started", &E::time_started),
                field("time_finished", &E::time_finished), field("status", &E::status),
                field("error_details", &E::error_details),
                field("extension_name", &E::extension_name), field("media_type", &E::media_type),
                field("input_file_path", &E::input_file_path),
                field("input_file_size_bytes", &E::input_file_size_bytes),
                field("output_file_path", &E::output_file_path),
                field("output_file_size_bytes", &E::output_file_size_bytes),
                field("media_presets_global", &E::media_presets_global),
                field("media_presets_override", &E::media_presets_override));
}

Result<JobEntity> job_entity_from_row(const service::sql::Row& row);
Result<DebugTrace> debug_trace_from_row(const service::sql::Row& row);
Result<JobInfo> job_info_from_row(const service::sql::Row& row);

}  // namespace tw::features::ext::sql
