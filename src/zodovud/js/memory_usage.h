// The memory figures of every running extension instance: `js_memory_usage` visits each live
// instance of a registry (the engine's REPL table), one runtime at a time, and sums the engine's
// current and limit figures.
//
//   auto usage = co_await js_memory_usage(repl_table);
//   memory_usage_response_serialize(*usage);   // {"current":1048576,"limit":33554432}
#pragma once

#include "utils/error.h"
#include "utils/wire/wire.h"
#include "zodovud/js/instance_registry.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <string>

namespace tw::zodovud::js {

struct MemoryUsageResponse {
  std::int64_t current = 0;
  std::int64_t limit = 0;
  friend bool operator==(const MemoryUsageResponse&, const MemoryUsageResponse&) = default;
};

constexpr auto wire_description(wire::For<MemoryUsageResponse>) {
  using namespace wire;
  return record("MemoryUsageResponse", field("current", &MemoryUsageResponse::current),
                field("limit", &MemoryUsageResponse::limit));
}

std::string memory_usage_response_serialize(const MemoryUsageResponse& usage);

// Fails with "ext-memusage-keys" over a failed listing, with a failed lookup unchanged, and
// with "ext-memusage-missing-by-id {}" for an instance that ended after the listing.
boost::asio::awaitable<Result<MemoryUsageResponse>> js_memory_usage(
    const InstanceRegistry& registry);

}  // namespace tw::zodovud::js
