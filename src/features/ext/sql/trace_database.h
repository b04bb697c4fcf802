// The trace store's view of the extensions database: its pool accessor and the application.
//
// Header only, so that the database module does not link the engine that links it: the trace
// store's seam is a plain record of a callable and a handle.
//
//   engine::TraceDatabase traces = ext_sql_trace_database(app.state<Database>());
//   co_await engine::debug_trace_insert(traces, batch);
#pragma once

#include "features/ext/engine/debug_traces.h"
#include "features/ext/sql/database.h"

namespace tw::features::ext::sql {

inline engine::TraceDatabase ext_sql_trace_database(const Database& db) {
  return engine::TraceDatabase{.get_pool = ext_sql_pool_accessor(db), .app = db.app()};
}

}  // namespace tw::features::ext::sql
