/*
 * Runs the health check of extension executables, either for every stored extension or for a
 * single one, optionally narrowed to one executable. Each command takes the job steps from the
 * engine access, builds a check host on their context and awaits the engine's check. Errors end
 * the work early and pass through the reporting wrapper, with a key for each command, on their way
 * to the caller.
 */
#include "features/ext/commands/healthcheck_commands.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "features/analytics/report.h"
#include "features/ext/management/management.h"

namespace tw::features::ext::commands {
namespace {

namespace asio = boost::asio;
using engine::ExtensionExecutablesHealthcheckResponse;
using engine::ExtensionsExecutablesHealthcheckResponse;

using analytics::reported;

// The names in check order; std::string compares its bytes unsigned.
std::vector<std::string> check_order(const storage::Extensions& extensions) {
  // Each name is paired with its lowered form, and pairs compare the first part and then the
  // second. "beta", "Beta" and "alpha" thus come out as alpha, Beta, beta.
  std::vector<std::pair<std::string, std::string>> keyed;
  keyed.reserve(extensions.size());
  for (const auto& [key, extension] : extensions)
    keyed.emplace_back(management::extension_name_lowered(extension.name), extension.name);
  std::stable_sort(keyed.begin(), keyed.end());
  std::vector<std::string> names;
  names.reserve(keyed.size());
  // Only the copies in keyed are moved from; the extensions themselves stay intact.
  for (auto& [lowered, name] : keyed)
    names.push_back(std::move(name));
  return names;
}

asio::awaitable<Result<ExtensionsExecutablesHealthcheckResponse>> check_all(
    const engine::EngineAccess& access) {
  // The context is a reference obtained from steps, so steps has to stay in this coroutine until
  // the last check is done.
  TW_CO_ASSIGN_OR_RETURN(auto steps, access.job_steps());
  const engine::EngineContext& context = steps->context();
  TW_CO_ASSIGN_OR_RETURN(auto extensions,
                         co_await storage::ext_store_list_extensions(context.extensions));
  engine::EngineHealthcheckHost host(context);
  ExtensionsExecutablesHealthcheckResponse response;
  // Checks run one after another, so the reports keep the sorted order. The first check that
  // returns an error ends the loop, and the reports gathered so far are dropped.
  for (auto& name : check_order(extensions)) {
    TW_CO_ASSIGN_OR_RETURN(auto report, co_await engine::ext_healthcheck_extension_executables(
                                            host, std::move(name), std::nullopt));
    response.items.push_back(std::move(report));
  }
  co_return response;
}

// Takes its strings by value, because a coroutine may be suspended after the caller's own strings
// are gone.
asio::awaitable<Result<ExtensionExecutablesHealthcheckResponse>> check_one(
    const engine::EngineAccess& access, std::string extension_name,
    std::optional<std::string> executable_id) {
  TW_CO_ASSIGN_OR_RETURN(auto steps, access.job_steps());
  engine::EngineHealthcheckHost host(steps->context());
  TW_CO_ASSIGN_OR_RETURN(auto report,
                         co_await engine::ext_healthcheck_extension_executables(
                             host, std::move(extension_name), std::move(executable_id)));
  co_return ExtensionExecutablesHealthcheckResponse{std::move(report)};
}

}  // namespace

asio::awaitable<Result<ExtensionsExecutablesHealthcheckResponse>>
feature_ext_healthcheck_all_extensions_executables(std::shared_ptr<engine::EngineAccess> access,
                                                   std::shared_ptr<platform::shell::App>) {
  // The helper only borrows the access; the shared pointer held as this coroutine's parameter
  // keeps it alive during the wait.
  co_return reported(co_await check_all(*access),
                     "ext-healthcheck-all-extensions-executables-error");
}

asio::awaitable<Result<ExtensionExecutablesHealthcheckResponse>>
feature_ext_healthcheck_extension_executables(std::string extension_name,
                                              std::optional<std::string> executable_id,
                                              std::shared_ptr<engine::EngineAccess> access,
                                              std::shared_ptr<platform::shell::App>) {
  co_return reported(
      co_await check_one(*access, std::move(extension_name), std::move(executable_id)),
      "ext-healthcheck-extension-executables-error");
}

}  // namespace tw::features::ext::commands
