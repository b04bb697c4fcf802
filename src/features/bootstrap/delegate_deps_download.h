// The bootstrap's tool download stage: the tools that the validation before it did not find
// valid, installed with the downloader's busy flag held.
//
// A flag held elsewhere gives "downloader-already-in-progress" before anything is sent. Otherwise
// the stage sends DependenciesDownloadStart, reads the tool list again and runs the forced
// download with the validation's map (tools SUCCESS there are left alone). A success sends
// DependenciesDownloadSuccess with the duration on the wall clock (0 when it went backwards) and,
// when `emit_statuses` is true, the final DEPS_DOWNLOADING map; it is `Downloaded`. A failure is
// reported as "downloader-try-force-download-error" with `duration_millis`. Every failure emits
// DEPS_DOWNLOADING_ERROR, whatever `emit_statuses` says, is reported as a stage failure and is
// `Failed`. Snapshots in between are forwarded as the validation stage forwards its own.
//
//   auto outcome = co_await delegate_deps_download(bootstrapper, needs.statuses, true);
#pragma once

#include "features/bootstrap/bootstrapper.h"
#include "features/deps/statuses.h"

#include <boost/asio/awaitable.hpp>

#include <variant>

namespace tw::features::bootstrap {

inline constexpr char kDownloaderAlreadyInProgress[] = "downloader-already-in-progress";

namespace download_outcome {
struct Downloaded {};
struct Failed {};
}  // namespace download_outcome

using DepsDownloadOutcome = std::variant<download_outcome::Downloaded, download_outcome::Failed>;

boost::asio::awaitable<DepsDownloadOutcome> delegate_deps_download(
    Bootstrapper bootstrapper, deps::ValidationStatusMap statuses, bool emit_statuses);

}  // namespace tw::features::bootstrap
