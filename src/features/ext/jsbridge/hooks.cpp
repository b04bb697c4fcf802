#include "features/ext/jsbridge/hooks.h"

namespace tw::features::ext::jsbridge {

namespace {

template <class R>
boost::asio::awaitable<Result<R>> call_with(const ExtensionInstance& instance, const char* label,
                                            const char* hook, Result<ExecutionContext> context) {
  TW_CO_ASSIGN_OR_RETURN(auto checked, std::move(context), label);
  co_return co_await jsbridge_call_function<R>(instance, hook, std::move(checked));
}

}  // namespace

boost::asio::awaitable<Result<Metadata>> jsbridge_extension_metadata(
    const ExtensionInstance& instance) {
  co_return co_await jsbridge_call_function<Metadata>(instance, "extensionMetadata", std::nullopt);
}

boost::asio::awaitable<Result<VariableSpecs>> jsbridge_extension_variables(
    const ExtensionInstance& instance) {
  co_return co_await jsbridge_call_function<VariableSpecs>(
      instance, "extensionVariables", variables_context(instance.context_base));
}

boost::asio::awaitable<Result<bool>> jsbridge_check_extension_supports_file(
    const ExtensionInstance& instance, const InputParams& input, const FilesParams& files_params) {
  co_return co_await call_with<bool>(instance, "check-supports-file", "checkExtensionSupportsFile",
                                     job_context(instance.context_base, input, files_params));
}

boost::asio::awaitable<Result<ExecutableSpecs>> jsbridge_prepare_executables(
    const ExtensionInstance& instance) {
  co_return co_await jsbridge_call_function<ExecutableSpecs>(
      instance, "prepareExecutables", executables_context(instance.context_base));
}

boost::asio::awaitable<Result<Stages>> jsbridge_prepare_stages(const ExtensionInstance& instance,
                                                               const InputParams& input) {
  co_return co_await call_with<Stages>(
      instance, "prepare-stages", "prepareStages",
      job_context(instance.context_base, input, input.files_params));
}

boost::asio::awaitable<Result<std::vector<std::string>>> jsbridge_make_stage_args(
    const ExtensionInstance& instance, const Stage& stage, const InputParams& input,
    const StageFiles& files) {
  co_return co_await call_with<std::vector<std::string>>(
      instance, "make-stage-args", "makeStageArgs",
      stage_context(instance.context_base, input, stage, files, std::nullopt));
}

boost::asio::awaitable<Result<OnNewLineResult>> jsbridge_on_new_line(
    ProcessOutput line, const ExtensionInstance& instance, const Stage& stage,
    const InputParams& input, const StageFiles& files) {
  co_return co_await call_with<OnNewLineResult>(
      instance, "on-new-line", "onNewLine",
      stage_context(instance.context_base, input, stage, files, StageOutput(std::move(line))));
}

boost::asio::awaitable<Result<OnExitResult>> jsbridge_on_exit(ExitOutput exit,
                                                              const ExtensionInstance& instance,
                                                              const Stage& stage,
                                                              const InputParams& input,
                                                              const StageFiles& files) {
  co_return co_await call_with<OnExitResult>(
      instance, "on-exit", "onExit",
      stage_context(instance.context_base, input, stage, files, StageOutput(std::move(exit))));
}

}  // namespace tw::features::ext::jsbridge
