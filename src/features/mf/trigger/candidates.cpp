#include "features/mf/trigger/candidates.h"

#include <fmt/format.h>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "features/ext/engine/js_extension.h"
#include "features/ext/jsbridge/hooks.h"
#include "features/ext/storage/variables.h"
#include "features/mf/trigger/trigger.h"

namespace tw::features::mf::trigger {
namespace {

namespace engine = ext::engine;

// An external variable without a default has no value unless the user stored one, and reading it
// then shows the user that it is missing: such an extension's values are read in its turn.
bool values_read_in_turn(const engine::Extension& extension) {
  for (const auto& [name, spec] : extension.variables) {
    const auto* external = std::get_if<ext::jsbridge::ExternalVariable>(&spec);
    if (external && ext::storage::ext_variables_default_is_missing(external->default_value.value))
      return true;
  }
  return false;
}

boost::asio::awaitable<Result<zodovud::js::ContextBase>> candidate_context_base(
    const engine::EngineContext& context, const engine::Extension& extension) {
  co_return co_await engine::engine_execution_context_base(std::nullopt, context, extension, false,
                                                           0);
}

boost::asio::awaitable<MadeInstance> make_candidate_instance(
    const engine::EngineContext& context, engine::Extension extension,
    [[maybe_unused]] std::shared_ptr<const void> keep_alive) {
  // Begun by a scheduling run, which every next file's start waits for: what a making does before
  // it first waits is done on another worker, beside the run, rather than within its turn.
  co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
  MadeInstance made;
  auto settings = co_await engine::js_extension_new(std::nullopt, context, extension);
  if (!settings) {
    made.instance = std::unexpected(
        std::move(settings).error().context("get-extensions-mapped id=" + extension.name));
    co_return made;
  }
  made.instance = co_await engine::engine_new_extension_instance(
      std::move(*settings), {}, extension, context.runtime_reserve.get());
  if (!values_read_in_turn(extension))
    made.base = co_await candidate_context_base(context, extension);
  co_return made;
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
      MadeInstance ending;
      if (ended->value) {
        ending = std::move(*ended->value);
      } else {
        ending.instance = std::unexpected(std::move(ended->value).error());
      }
      made.emplace(making.names.at(ended->id), std::move(ending));
    }
    MadeInstance& instance = made.at(name);
    if (!instance.instance) co_return std::unexpected(std::move(instance.instance).error());
    if (!instance.base) instance.base = co_await candidate_context_base(context, extension);
    TW_CO_ASSIGN_OR_RETURN(auto base, std::move(*instance.base), "getting-extensions-mapped");
    TW_CO_ASSIGN_OR_RETURN(auto ready, std::move(*instance.instance), "getting-extensions-mapped");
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
