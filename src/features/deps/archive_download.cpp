#include "features/deps/archive_download.h"

#include "service/archiver/archiver.h"
#include "zodovud/path/fs.h"

#include <fmt/format.h>

namespace tw::features::deps {
namespace asio = boost::asio;
namespace archiver = service::archiver;

namespace {

class StatusMapSink final : public archiver::ArchiveEventSink {
 public:
  StatusMapSink(Sender<DownloaderStatusMap> sender, SharedStatusMap statuses, std::string tool_name)
      : sender_(std::move(sender)), statuses_(std::move(statuses)), name_(std::move(tool_name)) {}

  asio::awaitable<void> emit(archiver::ArchiveEvent event) override {
    auto message = downloader_status_sink_convert(statuses_, name_, event);
    // A receiver that is gone drops the message; reporting never fails the transfer.
    (void)co_await sender_.async_send(std::move(message));
  }
  void try_emit(archiver::ArchiveEvent event) override {
    (void)sender_.try_send(downloader_status_sink_convert(statuses_, name_, event));
  }

 private:
  Sender<DownloaderStatusMap> sender_;
  SharedStatusMap statuses_;
  std::string name_;
};

}  // namespace

DownloaderStatus archive_event_to_downloader_status(const archiver::ArchiveEvent& event) {
  if (std::holds_alternative<archiver::ArchiveStarted>(event)) return status::Start{};
  if (const auto* p = std::get_if<archiver::ArchiveProgress>(&event))
    return status::Progress{p->percentage};
  if (std::holds_alternative<archiver::ArchiveFinished>(event)) return status::Success{};
  return status::Error{"archiver-downloader-error",
                       std::get<archiver::ArchiveFailed>(event).message};
}

DownloaderStatusMap downloader_status_sink_convert(const SharedStatusMap& statuses,
                                                   const std::string& tool_name,
                                                   const archiver::ArchiveEvent& event) {
  deps_downloader_set_status(statuses, tool_name, archive_event_to_downloader_status(event));
  return deps_downloader_statuses_snapshot(statuses);
}

std::shared_ptr<archiver::ArchiveEventSink> downloader_status_sink(
    Sender<DownloaderStatusMap> sender, SharedStatusMap statuses, std::string tool_name) {
  return std::make_shared<StatusMapSink>(std::move(sender), std::move(statuses),
                                         std::move(tool_name));
}

asio::awaitable<void> remove_file_if_exists(runtime::Runtime& rt, std::filesystem::path path) {
  auto exists = co_await zodovud::path::fs_exists(rt, path.string());
  if (exists && *exists) (void)co_await zodovud::path::fs_remove_file(rt, path);
}

asio::awaitable<Result<void>> download_archive_with_attempts(ArchiveTransfer transfer,
                                                             Sender<DownloaderStatusMap> sender,
                                                             SharedStatusMap statuses,
                                                             std::string tool_name, std::string url,
                                                             std::filesystem::path archive_path,
                                                             std::uint64_t retries) {
  for (std::uint64_t repeats = 0;; ++repeats) {
    co_await remove_file_if_exists(*transfer.rt, archive_path);
    auto sink = downloader_status_sink(sender, statuses, tool_name);
    auto attempt = co_await archiver::archiver_download(*transfer.http, transfer.limits,
                                                        transfer.rt->blocking_executor(), url,
                                                        archive_path, std::move(sink));
    if (attempt) co_return Result<void>{};
    if (repeats >= retries) {
      co_return fail(std::move(attempt).error().context(
          fmt::format("deps-downloader-download-attempt name={} url={}", tool_name, url)));
    }
  }
}

}  // namespace tw::features::deps
