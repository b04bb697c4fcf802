// Installing a whole list of tools at once: one task per tool, valid tools left alone, every
// failure reported, and one answer.
//
// The tools directory is created when missing; then every tool is QUEUED in a fresh status map
// and each status change goes to `sender` as a whole-map copy. A tool that the validation map
// (or, without an entry, a validation on the spot) finds valid is set SUCCESS; any other is
// installed. A failed tool gets ERROR "deps-downloader-force-download-single-error" and a report
// "downloader-force-download-single-error"; the answer is then the failure of the task that ended
// first, unchanged, else every tool mapped to SUCCESS. A list that names a tool twice starts one
// task for it: two tasks would unpack into one directory. The busy flag is the caller's.
//
//   auto [tx, rx] = deps_download_status_channel();
//   auto done = co_await deps_downloader_force_download(downloader, tools, validated, tx);
#pragma once

#include "features/deps/downloader.h"
#include "features/deps/statuses.h"
#include "utils/channel.h"
#include "utils/error.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace tw::features::deps {

boost::asio::awaitable<Result<DownloaderStatusMap>> deps_downloader_force_download(
    Downloader downloader, std::vector<ExecutableDependency> dependencies,
    ValidationStatusMap validated, Sender<DownloaderStatusMap> sender);

// Sets the tool's ERROR, sends the map (waiting for room) and reports the failure with the
// tool's name, its index in the list and the list's length.
boost::asio::awaitable<void> deps_downloader_report_force_download_single_error(
    Sender<DownloaderStatusMap> sender, SharedStatusMap statuses, std::string name,
    const Error& failure, std::uint64_t index, std::uint64_t executables_count);

}  // namespace tw::features::deps
