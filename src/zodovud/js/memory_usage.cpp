#include "zodovud/js/memory_usage.h"

#include "zodovud/js/runtime.h"

#include <fmt/format.h>

namespace tw::zodovud::js {

std::string memory_usage_response_serialize(const MemoryUsageResponse& usage) {
  std::string out;
  out.reserve(128);
  out += fmt::format("{{\"current\":{},\"limit\":{}}}", usage.current, usage.limit);
  return out;
}

boost::asio::awaitable<Result<MemoryUsageResponse>> js_memory_usage(
    const InstanceRegistry& registry) {
  TW_CO_ASSIGN_OR_RETURN(auto ids, registry.live_instance_keys(), "ext-memusage-keys");
  std::uint64_t current = 0;
  std::uint64_t limit = 0;
  for (const auto& id : ids) {
    TW_CO_ASSIGN_OR_RETURN(auto instance, registry.live_instance(id));
    if (!instance || !instance->runtime) {
      co_return fail(fmt::format("ext-memusage-missing-by-id {}", id));
    }
    MemoryFigures figures = co_await instance->runtime->memory_usage().async();
    // Wrapping sums, as the figures are added without a check.
    current += static_cast<std::uint64_t>(figures.current);
    limit += static_cast<std::uint64_t>(figures.limit);
  }
  co_return MemoryUsageResponse{static_cast<std::int64_t>(current),
                                static_cast<std::int64_t>(limit)};
}

}  // namespace tw::zodovud::js
