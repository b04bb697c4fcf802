// The body that the command table binds to "feature_ext_js_repl_execute_command": the REPL
// command's sequence (features/ext/jsbridge/repl.h) on the REPL table and the trace store that
// the media-file handler gives through `JobReplAccess`.
//
// The row reads `command` as a `Command`, like every other argument in declaration order, so a
// command of the wrong shape is refused before the body runs.
//
//   add(command<E::kTask>("feature_ext_js_repl_execute_command", &engine_repl_execute_command,
//                         arg<std::string>("jobId"), arg<Command>("command"),
//                         service<JobReplAccess>("handler")));
#pragma once

#include "features/ext/engine/debug_event.h"
#include "features/ext/jsbridge/repl.h"
#include "utils/error.h"

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <string>

namespace tw::features::ext::engine {

boost::asio::awaitable<Result<ExecutionResult>> engine_repl_execute_command(
    std::string job_id, Command command, std::shared_ptr<jsbridge::JobReplAccess> access);

}  // namespace tw::features::ext::engine
