#include "features/ext/engine/repl_command.h"

namespace tw::features::ext::engine {

boost::asio::awaitable<Result<ExecutionResult>> engine_repl_execute_command(
    std::string job_id, Command command, std::shared_ptr<jsbridge::JobReplAccess> access) {
  const TraceDatabase traces = access->trace_database();
  co_return co_await jsbridge::feature_ext_js_repl_execute_command(
      access->repl_table(), traces, std::move(job_id), std::move(command));
}

}  // namespace tw::features::ext::engine
