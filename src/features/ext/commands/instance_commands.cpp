/*
 * Lists the jobs of the REPL table, and sets or measures the memory of their runtimes. Listing and
 * applying start from the same sorted ids, while the usage command hands the table straight to
 * `js_memory_usage`. An apply checks the limits, sets them runtime by runtime, then measures.
 * Errors travel up as `Result` values; the two memory commands report theirs on the way out, the
 * listing does not.
 */
#include "features/ext/commands/instance_commands.h"

#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "features/analytics/report.h"

namespace tw::features::ext::commands {
namespace {

namespace asio = boost::asio;
using zodovud::js::MemoryUsageResponse;

// The table promises no order; the front end and the apply loop want byte order.
Result<std::vector<std::string>> sorted_job_ids(const engine::ReplTable& table) {
  auto ids = table.engine_repl_list_job_ids();
  // A failed listing skips the sort and is returned as it came.
  if (ids) std::sort(ids->begin(), ids->end());
  return ids;
}

asio::awaitable<Result<MemoryUsageResponse>> apply_limits(
    const engine::ReplTable& table, const zodovud::js::RuntimeConfig& limits) {
  TW_CO_ASSIGN_OR_RETURN(auto ids, sorted_job_ids(table), "ext-apply-memsettings-keys");
  for (const auto& id : ids) {
    TW_CO_ASSIGN_OR_RETURN(auto entry, table.engine_repl_get_job_entry(id));
    // The ids are a snapshot and the loop awaits at every runtime, so a listed job may be gone by
    // its turn.
    if (!entry || !entry->instance || !entry->instance->runtime) {
      co_return fail(fmt::format("ext-apply-memsettings-missing-by-id {}", id));
    }
    co_await zodovud::js::js_runtime_apply_limits(*entry->instance->runtime, limits);
  }
  // With no jobs the loop is skipped and this measurement is the whole answer.
  co_return co_await zodovud::js::js_memory_usage(table);
}

}  // namespace

asio::awaitable<Result<engine::ReplExtensionJobIdsResponse>> feature_ext_get_repl_extension_job_ids(
    std::shared_ptr<jsbridge::JobReplAccess> access) {
  TW_CO_ASSIGN_OR_RETURN(auto ids, sorted_job_ids(access->repl_table()));
  co_return engine::ReplExtensionJobIdsResponse{std::move(ids)};
}

asio::awaitable<Result<MemoryUsageResponse>> feature_ext_apply_memory_settings(
    zodovud::js::RuntimeConfig params, std::shared_ptr<jsbridge::JobReplAccess> access,
    std::shared_ptr<platform::shell::App>) {
  // Runs before the table is listed; its own report key tells a refusal from a failure half way
  // through the runtimes.
  if (auto checked = zodovud::js::js_settings_check_minimums(params); !checked) {
    analytics::report_non_fatal_error("ext-apply-memory-settings-validation-error",
                                      checked.error());
    co_return std::unexpected(std::move(checked).error());
  }
  auto usage = co_await apply_limits(access->repl_table(), params);
  if (!usage) analytics::report_non_fatal_error("ext-apply-memory-settings-error", usage.error());
  co_return usage;
}

asio::awaitable<Result<MemoryUsageResponse>> feature_ext_get_memory_usage(
    std::shared_ptr<jsbridge::JobReplAccess> access, std::shared_ptr<platform::shell::App>) {
  auto usage = co_await zodovud::js::js_memory_usage(access->repl_table());
  if (!usage) analytics::report_non_fatal_error("ext-get-memory-usage-error", usage.error());
  co_return usage;
}

}  // namespace tw::features::ext::commands
