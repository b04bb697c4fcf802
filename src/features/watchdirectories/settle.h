// The settle pass: one look at every pending path of the watch-folder runtime. A new folder is
// scanned and what it holds becomes known; a known file, a renamed or moved-back one (by its
// identity, removed less than 30 s ago by the runtime's clock), the program's own temporary or
// predicted output, a file too deep, of a disabled type or with a name that is not UTF-8 is
// dropped; a new file is handed over once two looks on consecutive passes saw the same size,
// last-write time and identity. The pass's settled files go over together, with their watched
// folder's own settings, source `WatchDirectories` and processing started; those not answered
// `Skipped` become known, and the pop-over shows once when "watch_directories_show_popover_enabled"
// is on.
//
// The runtime-state lock is taken only for short sections; scans, fingerprints, the store reads,
// the engine query and the hand-over run without it. A failure ends the pass; what it had done
// stays done and the paths it had not reached stay pending.
//
//   handler.settle_pass = watch_directories_settle_pass();   // the program's pass
#pragma once

#include <memory>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "features/watchdirectories/handler.h"

namespace tw::features::watchdirectories {

inline constexpr char kScanNewDirectoryKey[] = "watch-directories-scan-new-directory";
inline constexpr char kScanUnknownParentKey[] = "watch-directories-scan-unknown-parent-directory";
inline constexpr char kBuildInputFileKey[] = "watch-directories-build-input-file";
inline constexpr char kHandleNewFilesKey[] = "watch-directories-handle-new-files";
inline constexpr char kTemporaryPrefix[] = ".tarnwhistle-tmp-";
inline constexpr std::chrono::seconds kRemovedIdentityLifetime{30};

boost::asio::awaitable<Result<void>> settle_pending_paths(Handler handler);

// Under one lock: every scanned file recorded, every scanned folder known.
void watch_directories_record_scan_result(const Handler& handler,
                                          const DirectoryScanResult& result);
void watch_directories_record_files(const Handler& handler, const std::vector<ScannedFile>& files);

// The program's pass, waiting on a real timer between passes.
std::shared_ptr<SettlePass> watch_directories_settle_pass();

}  // namespace tw::features::watchdirectories
