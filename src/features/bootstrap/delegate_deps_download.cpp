#include "features/bootstrap/delegate_deps_download.h"

#include "features/analytics/report.h"
#include "features/bootstrap/stage_support.h"
#include "features/deps/force_download.h"
#include "features/deps/provider.h"

#include <chrono>

namespace tw::features::bootstrap {
namespace asio = boost::asio;

namespace {

asio::awaitable<Result<deps::DownloaderStatusMap>> download_list(
    const deps::Downloader& downloader, deps::ValidationStatusMap statuses,
    Sender<deps::DownloaderStatusMap> sender) {
  auto tools = co_await deps::deps_provider_get_dependencies(downloader.provider());
  if (!tools) co_return fail(std::move(tools).error().context("deps-downloader-force-download"));
  co_return co_await deps::deps_downloader_force_download(downloader, std::move(*tools),
                                                          std::move(statuses), std::move(sender));
}

std::uint64_t wall_millis_since(const Bootstrapper& bootstrapper,
                                std::chrono::system_clock::time_point started) {
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(bootstrapper.wall_now() - started);
  return elapsed.count() < 0 ? 0 : static_cast<std::uint64_t>(elapsed.count());
}

}  // namespace

asio::awaitable<DepsDownloadOutcome> delegate_deps_download(Bootstrapper bootstrapper,
                                                            deps::ValidationStatusMap statuses,
                                                            bool emit_statuses) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  auto [sender, receiver] = deps::deps_download_status_channel();
  internal::start_forwarding(bootstrapper, std::move(receiver), done, emit_statuses,
                             [](deps::DownloaderStatusMap map) {
                               return Status(status::DepsDownloading{std::move(map)});
                             });

  Result<deps::DownloaderStatusMap> result = fail(kDownloaderAlreadyInProgress);
  {
    internal::InProgressClaim claim(*bootstrapper.downloader());
    if (claim.held()) {
      const auto started = bootstrapper.wall_now();
      internal::track(bootstrapper, analytics::DependenciesDownloadStart{});
      result = co_await download_list(*bootstrapper.downloader(), std::move(statuses),
                                      std::move(sender));
      const std::uint64_t millis = wall_millis_since(bootstrapper, started);
      if (result) {
        internal::track(bootstrapper, analytics::DependenciesDownloadSuccess{millis});
      } else {
        analytics::report_non_fatal_error("downloader-try-force-download-error", result.error(),
                                          nlohmann::json{{"duration_millis", millis}});
      }
    }
    sender = {};
  }
  done->store(true);

  if (result) {
    if (emit_statuses)
      bootstrap_emit_state(bootstrapper, status::DepsDownloading{std::move(*result)}, false);
    co_return download_outcome::Downloaded{};
  }
  const std::string text = result.error().debug_text();
  bootstrap_emit_state(
      bootstrapper, status::DepsDownloadingError{"deps-downloading-error-no-results " + text, {}},
      false);
  bootstrap_report_stage_error(bootstrapper, Error("deps-downloading-finish-failed " + text),
                               nlohmann::json::object());
  co_return download_outcome::Failed{};
}

}  // namespace tw::features::bootstrap
