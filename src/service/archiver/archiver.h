// The archive service: `archiver_download` streams one URL into a file, `archiver_unzip` unpacks
// a ZIP archive into a directory; both report into an `ArchiveEventSink` (archive_event.h) and
// know nothing of tools or statuses.
//
// A download takes only a final status from 200 to 299 (anything else fails and creates no file)
// and keeps at most a few pieces of the body in memory; it runs under the limits it is given
// (connect, read and total time-outs, body size).
//
// Archives come from the network, so the unpack is strict. A size pass checks every entry before
// anything is written: a name that is absolute, carries a drive or share prefix, climbs above the
// destination ("/" and "\" both separate) or holds NUL, an entry stored as a link, device, FIFO
// or socket, an encrypted entry, and declared sizes over 4 GiB in sum each refuse the archive.
// Files are created relative to the destination's directory handle without following links, with
// mode 0644, and never get more data than their entry declares, so a zip bomb cannot fill the
// disk. Once the last entry is written, files whose stored Unix mode has an execute bit become
// 0755; no other stored attribute (setuid, times) is applied. Entries written before a failure
// stay. The ZIP methods are libarchive's (stored, deflate, bzip2, LZMA, XZ, Zstandard; no
// Deflate64, Implode, Shrink or Reduce).
//
//   TW_CO_RETURN_IF_ERROR(co_await archiver_download(http, limits, url, zip, sink));
//   TW_CO_RETURN_IF_ERROR(co_await archiver_unzip(blocking, zip, tool_dir, sink));
#pragma once

#include "service/archiver/archive_event.h"
#include "service/http/http_client.h"
#include "utils/channel.h"
#include "utils/error.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>

namespace tw::service::archiver {

// The sum of declared entry sizes an unpack accepts.
inline constexpr std::uint64_t kUnzipSizeLimit = std::uint64_t{4} << 30;
inline constexpr std::size_t kCopyBufferBytes = 131072;

// (total bytes, processed bytes), from the extraction to its forwarding task.
using UnzipProgress = std::pair<std::uint64_t, std::uint64_t>;

boost::asio::awaitable<Result<void>> archiver_download(http::HttpClient& http,
                                                       http::HttpStreamLimits limits,
                                                       boost::asio::any_io_executor blocking,
                                                       std::string url, std::filesystem::path path,
                                                       std::shared_ptr<ArchiveEventSink> sink);

// Failures are one message: "archiver-unzip-error: " and the extraction error's full text, or
// "archiver-spawn-unzip-error: " when the blocking task itself failed; the `Failed` event
// carries the same text. The last event is always `Finished` or `Failed`.
boost::asio::awaitable<Result<void>> archiver_unzip(boost::asio::any_io_executor blocking,
                                                    std::filesystem::path archive_path,
                                                    std::filesystem::path destination,
                                                    std::shared_ptr<ArchiveEventSink> sink);

// The extraction itself, on a blocking thread; `progress` is released when it returns.
Result<void> unzip_archive_blocking(const std::filesystem::path& archive_path,
                                    const std::filesystem::path& destination,
                                    Sender<UnzipProgress> progress);

// Turns progress pairs into events until the channel closes: the first pair without both counts
// is `Started`, pairs with both are `Progress`.
boost::asio::awaitable<void> forward_unzip_progress(Receiver<UnzipProgress> progress,
                                                    std::shared_ptr<ArchiveEventSink> sink);

// Whether an entry name may be joined to the destination: the name's normal components with "."
// dropped and ".." applied, or a failure naming the reason.
Result<std::filesystem::path> archive_entry_relative_path(std::string_view name);

}  // namespace tw::service::archiver
