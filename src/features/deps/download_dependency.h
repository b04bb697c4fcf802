// Installing one tool: whether it can be left alone, its whole installation, and the report of a
// failed one.
//
// An installation unpacks into a staging directory ("{name}.staging") beside the tool's own,
// never into the installed tool: the archive ("{name}.download.zip", beside the tool
// directories) comes from the primary address, else (after a report) from the fallback address,
// each with `download_retries` repeats; the unpack gets `unzip_retries` repeats, each into an
// emptied staging directory. The unpacked executable's SHA-256 must be the manifest's
// `download_sha256` (nothing hashes the archive); only then is the executable made runnable, the
// staging directory swapped into the tool directory's place in one rename and the record
// written (a record that cannot be written swaps the old tool back). Whatever fails, the
// installed tool and its record stay as they were. The archive and the staging directory are
// removed whatever happened after their paths were formed.
//
//   if (!co_await deps_downloader_is_dependency_valid(provider, validated, tool))
//     TW_CO_RETURN_IF_ERROR(co_await deps_downloader_download_dependency(request));
#pragma once

#include "features/deps/archive_download.h"
#include "features/deps/downloader.h"
#include "features/deps/provider.h"
#include "features/deps/statuses.h"
#include "utils/channel.h"
#include "utils/error.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <string>
#include <string_view>

namespace tw::features::deps {

// The staging directory's name is the tool's name with this suffix.
inline constexpr std::string_view kStagingSuffix = ".staging";

// True when the tool needs no download: SUCCESS in `validated`, or, when the map has no entry for
// it, a validation that answers SUCCESS. Never fails.
boost::asio::awaitable<bool> deps_downloader_is_dependency_valid(Provider provider,
                                                                 ValidationStatusMap validated,
                                                                 ExecutableDependency dependency);

struct DependencyDownload {
  // The absolute tools directory, created by the caller.
  std::string dependencies_directory;
  Provider provider;
  ArchiveTransfer transfer;
  Sender<DownloaderStatusMap> sender;
  SharedStatusMap statuses;
  ExecutableDependency dependency;
  std::uint64_t download_retries = 0;
  std::uint64_t unzip_retries = 0;
};

boost::asio::awaitable<Result<void>> deps_downloader_download_dependency(
    DependencyDownload request);

// Writes the record of a fresh install: the manifest's addresses and checksum normalised, the
// unpacked executable's checksum, no health-check members.
boost::asio::awaitable<Result<void>> deps_provider_set_downloaded_metadata(
    Provider provider, ExecutableDependency dependency, std::string executable_sha256);

}  // namespace tw::features::deps
