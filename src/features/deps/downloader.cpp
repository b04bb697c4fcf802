/*
 * Updates and copies the shared status map under its one mutex; each call locks by itself, so
 * between an update and the snapshot after it another task's update may slip in and be included.
 */
#include "features/deps/downloader.h"

namespace tw::features::deps {

void deps_downloader_set_status(const SharedStatusMap& map, std::string_view name,
                                DownloaderStatus status) {
  std::lock_guard lock(map.shared_->mutex);
  map.shared_->statuses.insert_or_assign(std::string(name), std::move(status));
}

DownloaderStatusMap deps_downloader_statuses_snapshot(const SharedStatusMap& map) {
  std::lock_guard lock(map.shared_->mutex);
  return map.shared_->statuses;
}

std::pair<Sender<DownloaderStatusMap>, Receiver<DownloaderStatusMap>>
deps_download_status_channel() {
  return make_channel<DownloaderStatusMap>(1);
}

}  // namespace tw::features::deps
