#include "features/bootstrap/delegate_deps_validate.h"

#include "features/bootstrap/stage_support.h"
#include "features/deps/download_metadata.h"
#include "features/deps/provider.h"

#include <algorithm>
#include <chrono>

namespace tw::features::bootstrap {
namespace asio = boost::asio;

namespace {

bool all_success(const deps::ValidationStatusMap& statuses) {
  return std::ranges::all_of(statuses, [](const auto& entry) {
    return std::holds_alternative<deps::status::Success>(entry.second);
  });
}

asio::awaitable<Result<deps::ValidationStatusMap>> validate_list(
    const deps::Downloader& downloader, Sender<deps::ValidationStatusMap> sender) {
  auto tools = co_await deps::deps_provider_get_dependencies(downloader.provider());
  if (!tools) co_return fail(std::move(tools).error().context("deps-validate"));
  co_return co_await deps::deps_provider_validate_all(downloader.provider(), std::move(*tools),
                                                      std::move(sender));
}

}  // namespace

asio::awaitable<DepsValidationOutcome> delegate_deps_validate(Bootstrapper bootstrapper,
                                                              bool emit_statuses,
                                                              bool is_after_download) {
  const auto started = bootstrapper.now();
  internal::track(bootstrapper, analytics::DependenciesValidationStart{});

  auto done = std::make_shared<std::atomic<bool>>(false);
  auto [sender, receiver] = deps::deps_validation_status_channel();
  internal::start_forwarding(
      bootstrapper, std::move(receiver), done, emit_statuses,
      [is_after_download](deps::ValidationStatusMap map) {
        return Status(status::DepsValidation{is_after_download, std::move(map)});
      });

  Result<deps::ValidationStatusMap> result = fail(kDepsDownloaderAlreadyInProgress);
  {
    internal::InProgressClaim claim(*bootstrapper.downloader());
    if (claim.held()) {
      result = co_await validate_list(*bootstrapper.downloader(), std::move(sender));
      if (!result) result.error().context("deps-downloader-validate-dependencies");
    }
    sender = {};
  }
  done->store(true);

  if (result && all_success(*result)) {
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(bootstrapper.now() - started);
    internal::track(bootstrapper,
                    analytics::DependenciesValidationSuccess{
                        static_cast<std::uint64_t>(std::max<std::int64_t>(0, elapsed.count()))});
    co_return validation_outcome::AllValid{};
  }
  if (!is_after_download) {
    if (!result) co_return validation_outcome::NeedsDownload{};
    co_return validation_outcome::NeedsDownload{std::move(*result)};
  }
  if (result) {
    bootstrap_emit_state(
        bootstrapper, status::DepsValidationError{true, "deps-validation-error", *result}, false);
    bootstrap_report_stage_error(bootstrapper, Error("one-of-deps-validation-failed"),
                                 {{"results", deps::to_json_value(*result)}});
    co_return validation_outcome::Failed{};
  }
  const std::string text = result.error().debug_text();
  bootstrap_emit_state(
      bootstrapper,
      status::DepsValidationError{true, "deps-validation-error-no-results " + text, {}}, false);
  bootstrap_report_stage_error(bootstrapper, Error("deps-validation-finish-failed " + text),
                               nlohmann::json::object());
  co_return validation_outcome::Failed{};
}

}  // namespace tw::features::bootstrap
