// What a killed run of the program leaves behind, and its removal at the next start.
//
// Everything a job makes under the program's own cache folder lives in the run folders
// "temporary-jsext" and "intermediate-output", which no job outlives: a start removes both whole
// before any job or extension check can use them. The one file a job makes elsewhere is the copy
// of an output on its way into an output folder on another file system; it is recorded in the
// extensions database (path, job, run of the program) before it is created and its record goes
// once it is renamed into place or removed. A start removes the recorded files of earlier runs
// that are still there, and only those: nothing in a user's folder is matched by name.
//
//   engine_remove_run_folders(app.path_resolver());            // in the setup hook
//   co_await engine_remove_recorded_temporaries(rt, get_pool);  // once the database is open
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "lib/runtime/runtime.h"
#include "platform/shell/path_resolver.h"
#include "service/sql/pool.h"
#include "utils/error.h"

namespace tw::features::ext::engine {

using PoolAccessor = std::function<Result<std::shared_ptr<service::sql::Pool>>()>;

// This process's run of the program, made once: the records of a running program are never swept.
const std::string& engine_run_id();

// Removes the two run folders under the cache directory with everything in them (a link in a
// folder's place is removed as a link). Runs on the calling thread and never fails: what cannot
// be removed stays for the storage cache's clean-up.
void engine_remove_run_folders(const platform::shell::PathResolver& resolver);

// Records `path` as a temporary file of `job_id` in this run. Fails when it cannot be recorded.
boost::asio::awaitable<Result<void>> engine_record_temporary(PoolAccessor get_pool,
                                                             std::string path, std::string job_id);
// Drops the record of `path`; a failure leaves a record whose file is gone, which is harmless.
boost::asio::awaitable<void> engine_forget_temporary(PoolAccessor get_pool, std::string path);

// Removes each recorded file of an earlier run that still exists (a regular file or a link,
// never a folder), then its record; the number of files removed.
boost::asio::awaitable<Result<std::size_t>> engine_remove_recorded_temporaries(
    runtime::Runtime& rt, PoolAccessor get_pool);

}  // namespace tw::features::ext::engine
