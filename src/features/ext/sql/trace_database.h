// The trace store's view of the extensions database: its pool accessor, the application and the
// database's one trace writer, started on the first call.
//
// Header only, so that the database module does not link the engine that links it: the trace
// store's seam is a plain record of a callable and two handles.
//
//   engine::TraceDatabase traces = ext_sql_trace_database(app.state<Database>());
//   co_await engine::debug_trace_insert(traces, batch);
#pragma once

#include "features/ext/engine/debug_traces.h"
#include "features/ext/engine/debug_traces_writer.h"
#include "features/ext/sql/database.h"

namespace tw::features::ext::sql {

inline engine::TraceDatabase ext_sql_trace_database(const Database& db) {
  // The writer that the database holds keeps neither the database nor the application alive.
  auto queue = ext_sql_trace_queue(db, [&db] {
    return engine::TraceWriter::start(ext_sql_pool_accessor_weak(db), db.app(), db.blocking(),
                                      {.linger = engine::kTraceWriterLinger});
  });
  return engine::TraceDatabase{.get_pool = ext_sql_pool_accessor(db),
                               .app = db.app(),
                               .writer = std::static_pointer_cast<engine::TraceWriter>(queue)};
}

}  // namespace tw::features::ext::sql
