#include "features/mf/trigger/candidates.h"

#include <fmt/format.h>

#include "features/ext/engine/js_extension.h"
#include "features/ext/jsbridge/hooks.h"
#include "features/mf/trigger/trigger.h"

namespace tw::features::mf::trigger {
namespace {

namespace engine = ext::engine;

boost::asio::awaitable<MadeInstance> make_candidate_instance(
    const engine::EngineContext& context, engine::Extension extension,
    [[maybe_unused]] std::shared_ptr<const void> keep_alive) {
  TW_CO_ASSIGN_OR_RETURN(auto settings,
                         co_await engine::js_extension_new(std::nullopt, context, extension),
                         "get-extensions-mapped id=" + extension.name);
  co_return co_await engine::engine_new_extension_instance(std::move(settings), {}, extension,
                                                           context.runtime_reserve.get());
}

}  // namespace

boost::asio::awaitable<CandidateMaking> begin_candidates(
    const std::shared_ptr<engine::EngineJobSteps>& steps) {
  const engine::EngineContext& context = steps->context();
  auto listed = co_await ext::storage::ext_store_list_extensions(context.extensions);
  CandidateMaking out{std::move(listed),
                      std::make_unique<runtime::JoinSet<MadeInstance>>(context.runtime.executor()),
                      {}};
  if (!out.extensions) co_return out;
  for (const auto& [name, extension] : *out.extensions)
    out.names.emplace(out.making->spawn(make_candidate_instance(context, extension, steps)), name);
  co_return out;
}

boost::asio::awaitable<Result<Candidates>> build_candidates(const engine::EngineContext& context,
                                                            CandidateMaking making) {
  if (!making.extensions) co_return std::unexpected(std::move(making.extensions).error());
  std::map<std::string, MadeInstance> made;
  Candidates candidates;
  for (auto& [name, extension] : *making.extensions) {
    while (!made.contains(name)) {
      auto ended = co_await making.making->join_next();
      if (!ended) co_return fail("getting-extensions-mapped");
      made.emplace(making.names.at(ended->id),
                   ended->value ? std::move(*ended->value)
                                : MadeInstance(std::unexpected(std::move(ended->value).error())));
    }
    MadeInstance& instance = made.at(name);
    if (!instance) co_return std::unexpected(std::move(instance).error());
    TW_CO_ASSIGN_OR_RETURN(
        auto base,
        co_await engine::engine_execution_context_base(std::nullopt, context, extension, false, 0),
        "getting-extensions-mapped");
    TW_CO_ASSIGN_OR_RETURN(auto ready, std::move(*instance), "getting-extensions-mapped");
    ready->context_base = std::move(base);
    candidates[extension.supported_media_type].push_back(
        Candidate{std::move(extension), std::move(ready)});
  }
  co_return candidates;
}

boost::asio::awaitable<Result<engine::Extension>> choose_extension(
    const std::vector<Candidate>& candidates, const engine::JobParams& job,
    const ext::jsbridge::FilesParams& files, const std::optional<std::string>& preferred) {
  const ext::jsbridge::InputParams input = engine::job_input_params(job);
  const Candidate* fallback = nullptr;
  for (const Candidate& c : candidates) {
    TW_CO_ASSIGN_OR_RETURN(
        const bool supported,
        co_await ext::jsbridge::jsbridge_check_extension_supports_file(*c.instance, input, files));
    if (!supported) continue;
    if (!preferred || c.extension.name == *preferred) co_return c.extension;
    if (!fallback) fallback = &c;
  }
  if (fallback) co_return fallback->extension;
  co_return fail(fmt::format("{} media-type {}", kExtensionMissingKey,
                             common::media_type_text(job.media_type)));
}

}  // namespace tw::features::mf::trigger
