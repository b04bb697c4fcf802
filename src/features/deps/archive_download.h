// The tool downloader's side of an archive transfer: archive events become the tool's status in
// the shared status map, and a whole-map snapshot goes to the status channel after each change.
//
// `download_archive_with_attempts` downloads one address into the archive file with up to
// `retries` repeats, back to back; each attempt first removes what an earlier one left. Only the
// last failure comes back, under "deps-downloader-download-attempt name={} url={}".
//
//   auto sink = downloader_status_sink(tx, statuses, "ffmpeg");
//   TW_CO_RETURN_IF_ERROR(co_await download_archive_with_attempts(transfer, tx, statuses,
//                                                                 "ffmpeg", url, zip, 3));
#pragma once

#include "features/deps/downloader.h"
#include "features/deps/statuses.h"
#include "lib/runtime/runtime.h"
#include "service/archiver/archive_event.h"
#include "service/http/http_client.h"
#include "utils/channel.h"
#include "utils/error.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace tw::features::deps {

DownloaderStatus archive_event_to_downloader_status(const service::archiver::ArchiveEvent& event);

// Sets the tool's status from the event and answers a snapshot of the whole map.
DownloaderStatusMap downloader_status_sink_convert(const SharedStatusMap& statuses,
                                                   const std::string& tool_name,
                                                   const service::archiver::ArchiveEvent& event);

// A sink whose messages are status-map snapshots on the given channel.
std::shared_ptr<service::archiver::ArchiveEventSink> downloader_status_sink(
    Sender<DownloaderStatusMap> sender, SharedStatusMap statuses, std::string tool_name);

// What an archive transfer runs with: the run time, the HTTP client and the transfer's limits.
struct ArchiveTransfer {
  runtime::Runtime* rt = nullptr;
  std::shared_ptr<service::http::HttpClient> http;
  service::http::HttpStreamLimits limits;
};

// Never fails: a failure to test or remove is dropped (the download truncates the file anyway).
boost::asio::awaitable<void> remove_file_if_exists(runtime::Runtime& rt,
                                                   std::filesystem::path path);

boost::asio::awaitable<Result<void>> download_archive_with_attempts(
    ArchiveTransfer transfer, Sender<DownloaderStatusMap> sender, SharedStatusMap statuses,
    std::string tool_name, std::string url, std::filesystem::path archive_path,
    std::uint64_t retries);

}  // namespace tw::features::deps
