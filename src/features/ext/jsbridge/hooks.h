// One operation per extension hook, each a thin layer over the call frame: it builds the hook's
// context from the instance's base and its own arguments and reads the hook's typed answer.
//
//   auto supported = co_await jsbridge_check_extension_supports_file(instance, input, files);
//   auto args = co_await jsbridge_make_stage_args(instance, stage, input, stage_files);
//   auto verdict = co_await jsbridge_on_new_line(ProcessOutput(ProcessStdout{line}), instance,
//                                               stage, input, stage_files);
#pragma once

#include "features/ext/jsbridge/call_frame.h"
#include "features/ext/jsbridge/context.h"
#include "features/ext/jsbridge/models.h"

#include <boost/asio/awaitable.hpp>

#include <string>
#include <vector>

namespace tw::features::ext::jsbridge {

using zodovud::js::ExtensionInstance;

boost::asio::awaitable<Result<Metadata>> jsbridge_extension_metadata(
    const ExtensionInstance& instance);
boost::asio::awaitable<Result<VariableSpecs>> jsbridge_extension_variables(
    const ExtensionInstance& instance);

boost::asio::awaitable<Result<bool>> jsbridge_check_extension_supports_file(
    const ExtensionInstance& instance, const InputParams& input, const FilesParams& files_params);
boost::asio::awaitable<Result<ExecutableSpecs>> jsbridge_prepare_executables(
    const ExtensionInstance& instance);
boost::asio::awaitable<Result<Stages>> jsbridge_prepare_stages(const ExtensionInstance& instance,
                                                               const InputParams& input);

boost::asio::awaitable<Result<std::vector<std::string>>> jsbridge_make_stage_args(
    const ExtensionInstance& instance, const Stage& stage, const InputParams& input,
    const StageFiles& files);
boost::asio::awaitable<Result<OnNewLineResult>> jsbridge_on_new_line(
    ProcessOutput line, const ExtensionInstance& instance, const Stage& stage,
    const InputParams& input, const StageFiles& files);
boost::asio::awaitable<Result<OnExitResult>> jsbridge_on_exit(ExitOutput exit,
                                                              const ExtensionInstance& instance,
                                                              const Stage& stage,
                                                              const InputParams& input,
                                                              const StageFiles& files);

}  // namespace tw::features::ext::jsbridge
