// The commands over the running jobs' script instances: the ids the REPL can reach, and the
// memory limits and figures of their runtimes. All three read the engine's REPL table through
// `JobReplAccess`; the table decides which instances count as running.
//
// The apply command sets the limits of every runtime listed, one after the other; a job that
// leaves the table between the listing and its turn fails the call, the runtimes before it
// keeping the new limits. A failure is reported as a non-fatal error under the command's key and
// answered with the failure itself.
//
//   co_await feature_ext_get_repl_extension_job_ids(access);        // {"items":["a","b"]}
//   co_await feature_ext_apply_memory_settings(limits, access, app); // {"current":..,"limit":..}
#pragma once

#include <memory>

#include <boost/asio/awaitable.hpp>

#include "features/ext/engine/repl_job_table.h"
#include "features/ext/jsbridge/repl.h"
#include "platform/shell/shell.h"
#include "utils/error.h"
#include "zodovud/js/memory_usage.h"
#include "zodovud/js/runtime.h"

namespace tw::features::ext::commands {

// Never fails: the table's lock cannot be lost.
boost::asio::awaitable<Result<engine::ReplExtensionJobIdsResponse>>
feature_ext_get_repl_extension_job_ids(std::shared_ptr<jsbridge::JobReplAccess> access);

// Below a minimum: the check's message, reported as "ext-apply-memory-settings-validation-error",
// with no runtime touched. "ext-apply-memsettings-missing-by-id {id}" for a job that left.
boost::asio::awaitable<Result<zodovud::js::MemoryUsageResponse>> feature_ext_apply_memory_settings(
    zodovud::js::RuntimeConfig params, std::shared_ptr<jsbridge::JobReplAccess> access,
    std::shared_ptr<platform::shell::App> app);

boost::asio::awaitable<Result<zodovud::js::MemoryUsageResponse>> feature_ext_get_memory_usage(
    std::shared_ptr<jsbridge::JobReplAccess> access, std::shared_ptr<platform::shell::App> app);

}  // namespace tw::features::ext::commands
