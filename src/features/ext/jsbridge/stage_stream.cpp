/*
 * Takes batches of process output from a channel and hands the items one at a time to the
 * extension's hooks, so the script sees lines in the order the channel delivered them. The first
 * exit item settles the stage: its verdict is returned and the loop is left. An error from either
 * hook ends the coroutine at once.
 */
#include "features/ext/jsbridge/stage_stream.h"

namespace tw::features::ext::jsbridge {

boost::asio::awaitable<Result<FollowedStage>> jsbridge_follow_stage(
    const ExtensionInstance& instance, const Stage& stage, const InputParams& input,
    const StageFiles& files, Receiver<service::osexec::ExecutorOutput>& output,
    std::function<void(const OnNewLineResult&)> on_line_result) {
  using namespace service::osexec;
  std::vector<ExecutorOutput> items;
  while (co_await output.async_receive_all(items)) {
    for (auto& item : items) {
      if (auto* exit = std::get_if<ExecutorExit>(&item)) {
        TW_CO_ASSIGN_OR_RETURN(
            auto verdict, co_await jsbridge_on_exit(exit->output, instance, stage, input, files));
        // `killed` is copied from the exit item rather than derived from the verdict, so the
        // caller can tell a killed process from one that failed by itself.
        co_return FollowedStage{std::move(verdict), exit->killed};
      }
      ProcessOutput line =
          std::holds_alternative<ExecutorStdout>(item)
              ? ProcessOutput(ProcessStdout{std::move(std::get<ExecutorStdout>(item).line)})
              : ProcessOutput(ProcessStderr{std::move(std::get<ExecutorStderr>(item).line)});
      TW_CO_ASSIGN_OR_RETURN(
          const auto result,
          co_await jsbridge_on_new_line(std::move(line), instance, stage, input, files));
      if (on_line_result) on_line_result(result);
    }
  }
  // The process layer always ends with an exit; a stream that closes without one is a fault.
  co_return fail("jsbridge-stage-stream-closed-without-exit");
}

}  // namespace tw::features::ext::jsbridge
