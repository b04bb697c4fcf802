// The settle pass: one look at every pending path of the watch-folder runtime whose turn has come
// (never looked at, or one interval ago). A new folder is scanned and what it holds becomes known;
// a known file, a renamed or moved-back one (by its identity, removed less than 30 s ago by the
// runtime's clock), the program's own temporary output or an output the engine announced or
// predicts, a file too deep or of a disabled type is dropped. A new file is handed over once two
// looks one interval apart saw the same size, last-write time and identity and no writer holds it
// open: a read lease says so where the file system grants one, else the watcher's word that it was
// not written since a writer's last close. A path that cannot be looked at (a link loop, an
// unreadable folder or entry, a name that is not UTF-8) is set aside with one report and holds no
// other path back. The pass's settled files go over together, with their watched folder's own
// settings, source `WatchDirectories` and processing started; they are kept in the store until
// their jobs end, and those not answered `Skipped` become known; the pop-over shows once when
// "watch_directories_show_popover_enabled" is on.
//
// The runtime-state lock is taken only for short sections; scans, fingerprints, the store reads,
// the engine query and the hand-over run without it. A failure of the store or of the hand-over
// ends the pass; what it had done stays done and the paths it had not reached stay pending.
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
inline constexpr char kNotUtf8Key[] = "watch-directories-path-not-utf8";
inline constexpr char kPersistKey[] = "watch-directories-persist-handed-over";
// How often the jobs of handed-over files are looked at until they end.
inline constexpr std::chrono::milliseconds kFollowInterval{250};

boost::asio::awaitable<Result<void>> settle_pending_paths(Handler handler);

// The files the store kept as handed over and not done, from the program's previous run, handed
// over once more: each still under a watched folder and still the same file (its identity), never
// one of the program's outputs. The store then holds this run's files only.
boost::asio::awaitable<Result<void>> watch_directories_resume_handed_over(Handler handler);

// Under one lock: every scanned file recorded, every scanned folder known.
void watch_directories_record_scan_result(const Handler& handler,
                                          const DirectoryScanResult& result);
void watch_directories_record_files(const Handler& handler, const std::vector<ScannedFile>& files);

// The program's pass, waiting on a real timer between passes.
std::shared_ptr<SettlePass> watch_directories_settle_pass();

}  // namespace tw::features::watchdirectories
