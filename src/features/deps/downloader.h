// The downloader service, which installs the external tools, with its busy flag, and the two
// things the tools' download statuses flow through: the shared status map and the status channel.
//
// One `Downloader` is registered as application state; copies share its one `in_progress` flag,
// the busy flag of all work on the tools. It is a try-lock: the reinstall and the bootstrap's
// tool stages take it with `try_take_in_progress` and whoever finds it taken fails at once with
// a key of its own; nobody waits. The downloader holds the application weakly.
//
// A forced download makes its own `SharedStatusMap` (copies share it) and a status channel with
// room for one whole-map copy; every party that reports takes a snapshot right after its update
// and sends it, so the last map sent is always a full picture.
//
//   SharedStatusMap statuses;
//   auto [tx, rx] = deps_download_status_channel();
//   deps_downloader_set_status(statuses, "ffmpeg", status::Start{});
//   co_await tx.async_send(deps_downloader_statuses_snapshot(statuses));
#pragma once

#include "features/deps/provider.h"
#include "features/deps/statuses.h"
#include "platform/shell/shell.h"
#include "service/http/http_client.h"
#include "utils/channel.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace tw::features::deps {

class Downloader {
 public:
  // `http` fetches the archives under `limits`; the run time is the provider's.
  Downloader(std::weak_ptr<platform::shell::App> app, Provider provider,
             std::shared_ptr<service::http::HttpClient> http = nullptr,
             service::http::HttpStreamLimits limits = {})
      : app_(std::move(app)),
        provider_(std::move(provider)),
        http_(std::move(http)),
        limits_(limits),
        in_progress_(std::make_shared<std::atomic<bool>>(false)) {}

  const std::weak_ptr<platform::shell::App>& app() const { return app_; }
  const Provider& provider() const { return provider_; }
  const std::shared_ptr<service::http::HttpClient>& http() const { return http_; }
  const service::http::HttpStreamLimits& limits() const { return limits_; }

  // Sets the busy flag; false, and nothing changes, when it was set already.
  bool try_take_in_progress() const { return !in_progress_->exchange(true); }
  void release_in_progress() const { in_progress_->store(false); }
  // Whether any work on the tools holds the flag now.
  bool in_progress() const { return in_progress_->load(); }

 private:
  std::weak_ptr<platform::shell::App> app_;
  Provider provider_;
  std::shared_ptr<service::http::HttpClient> http_;
  service::http::HttpStreamLimits limits_;
  std::shared_ptr<std::atomic<bool>> in_progress_;
};

// A tool status map behind a lock held only to replace one entry or to copy the whole map.
class SharedStatusMap {
 public:
  SharedStatusMap() : shared_(std::make_shared<Shared>()) {}

 private:
  struct Shared {
    std::mutex mutex;
    DownloaderStatusMap statuses;
  };
  friend void deps_downloader_set_status(const SharedStatusMap& map, std::string_view name,
                                         DownloaderStatus status);
  friend DownloaderStatusMap deps_downloader_statuses_snapshot(const SharedStatusMap& map);

  std::shared_ptr<Shared> shared_;
};

// Replaces the tool's status.
void deps_downloader_set_status(const SharedStatusMap& map, std::string_view name,
                                DownloaderStatus status);
DownloaderStatusMap deps_downloader_statuses_snapshot(const SharedStatusMap& map);

// Room for one message; a sender that finds it taken waits (async_send) or drops its copy
// (try_send).
std::pair<Sender<DownloaderStatusMap>, Receiver<DownloaderStatusMap>>
deps_download_status_channel();

}  // namespace tw::features::deps
