// Whether an installed tool may be used: its validation against its metadata record and the
// manifest, with a health-check run, and the validation of every tool side by side.
//
// One tool's checks run in a fixed order and the first that fails decides: the executable
// exists, its SHA-256 is the one the record says was unpacked, the record is of the current
// layout and was written for the address and checksum the manifest names today (both compared
// after the manifest's values are normalised), the file is executable, and its health-check run
// (killed after the provider's time-out) exits with the expected code and, where the manifest
// gives a pattern, prints output that RE2 finds it in (stdout, a line feed, then stderr; a
// pattern that does not compile is a failed check). A tool that fails a check is an `ERROR`
// status; a check that cannot run (a path, the store, the licence file, the process start or
// its time-out) is an error value. Only a pass writes: the executable's checksum and the tool's
// "LICENSES-ALL.md" go into its record.
//
//   auto status = co_await deps_provider_validate_dependency(provider, tool);
//   auto [tx, rx] = deps_validation_status_channel();
//   auto all = co_await deps_provider_validate_all(provider, tools, std::move(tx));
#pragma once

#include "features/deps/provider.h"
#include "features/deps/statuses.h"
#include "lib/runtime/runtime.h"
#include "utils/channel.h"
#include "utils/error.h"

#include <boost/asio/awaitable.hpp>

#include <string>
#include <utility>
#include <vector>

namespace tw::features::deps {

inline constexpr char kLicencesFileName[] = "LICENSES-ALL.md";

// 64 lower-case hexadecimal characters; "deps-checksum-open path={}", "deps-checksum-read
// path={}", "deps-checksum-file-empty path={}". Reads through one 64 KiB buffer on the blocking
// pool.
boost::asio::awaitable<Result<std::string>> deps_file_sha256(runtime::Runtime& rt,
                                                             std::string path);

boost::asio::awaitable<Result<ValidationStatus>> deps_provider_validate_dependency(
    Provider provider, ExecutableDependency dependency);

// The record of a passing health check: the checksum and the licence text.
boost::asio::awaitable<Result<void>> deps_provider_set_healthcheck_metadata(
    Provider provider, ExecutableDependency dependency, std::string executable_sha256);

// Room for one map: the sender waits until the previous map has been taken.
std::pair<Sender<ValidationStatusMap>, Receiver<ValidationStatusMap>>
deps_validation_status_channel();

// One task per tool, all at once. Sends every tool QUEUED, then every tool VALIDATING, then a map
// after each tool's end (n + 2 maps), and answers the last map, in which every tool is SUCCESS
// or ERROR. A receiver that is gone stops nothing; abandoning the call cancels the tasks still
// running, and with them their health-check processes.
boost::asio::awaitable<ValidationStatusMap> deps_provider_validate_all(
    Provider provider, std::vector<ExecutableDependency> dependencies,
    Sender<ValidationStatusMap> sender);

}  // namespace tw::features::deps
