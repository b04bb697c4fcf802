// Feeding a started stage process into the extension: every output line through `onNewLine`
// in stream order (each call awaited before the next line is handed to it), then the exit through
// `onExit`.
//
//   auto started = TW_TRY(service::osexec::executor_start_command(executor, program, args));
//   auto verdict = co_await jsbridge_follow_stage(instance, stage, input, files, started.output,
//                                                 [](const OnNewLineResult& r) { ... });
#pragma once

#include "features/ext/jsbridge/hooks.h"
#include "service/osexec/runner.h"

#include <functional>

namespace tw::features::ext::jsbridge {

struct FollowedStage {
  OnExitResult verdict;
  bool killed = false;
};

// A failed `onNewLine` ends the following with its error; the process is the caller's to stop.
boost::asio::awaitable<Result<FollowedStage>> jsbridge_follow_stage(
    const ExtensionInstance& instance, const Stage& stage, const InputParams& input,
    const StageFiles& files, Receiver<service::osexec::ExecutorOutput>& output,
    std::function<void(const OnNewLineResult&)> on_line_result);

}  // namespace tw::features::ext::jsbridge
