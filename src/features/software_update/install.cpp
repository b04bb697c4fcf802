/*
 * Carries a pending update from download to a started helper process, then ends the program. The
 * public coroutine copies the handler and the pending update; the inner one resolves the install
 * target, stages the package, claims the hand-over flag, starts the helper and cancels media jobs
 * before the exit. The flag lives in the slot that copies of the handler share, so several
 * installs may stage at once but only one at a time holds the claim. Errors up to the helper's
 * start are returned to the caller; after it the code goes on to the exit.
 */
#include "features/software_update/install.h"

#include "features/analytics/report.h"
#include "features/mf/cancel/cancel.h"
#include "features/mf/handler.h"
#include "features/remote_config_manifest/storage.h"
#include "platform/updater/stage.h"

namespace tw::features::software_update {
namespace fs = std::filesystem;

inline constexpr char kHelperName[] = "tarnwhistle-update-helper";

// Linux keeps /proc/self/exe as a link to the running binary. For a program at /opt/x/app this
// gives the folder /opt/x, the executable app and the helper /opt/x/tarnwhistle-update-helper.
Result<handler::InstallTarget> running_install_target() {
  std::error_code ec;
  const fs::path executable = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return fail(Error::os(ec.value()).context("software-update-install-target"));
  return handler::InstallTarget{.folder = executable.parent_path(),
                                .executable = executable.filename().string(),
                                .helper = executable.parent_path() / kHelperName};
}

namespace {

boost::asio::awaitable<Result<void>> download_and_install(handler::Handler handler,
                                                          runtime_state::PendingUpdate update) {
  const auto app = handler.app().lock();
  if (!app) co_return fail("app-not-running");
  auto found = handler.install_target() ? Result<handler::InstallTarget>(*handler.install_target())
                                        : running_install_target();
  if (!found) co_return fail(std::move(found).error());
  const handler::InstallTarget target = std::move(*found);
  const auto* plugin = app->plugin<platform::updater::UpdaterPlugin>();
  if (!plugin) co_return fail("updater-plugin-missing");
  TW_CO_ASSIGN_OR_RETURN(auto updater, plugin->build());
  auto& http = app->state<remote_config_manifest::storage::Storage>()->http();
  auto blocking = platform::shell::async_runtime().blocking_executor();
  // Copies go into the staging call, because `target` is needed again when the helper is started.
  fs::path folder = target.folder;
  std::string executable = target.executable;
  TW_CO_ASSIGN_OR_RETURN(auto staged,
                         co_await platform::updater::updater_stage_package(
                             std::move(updater), std::move(update), http, {}, std::move(blocking),
                             std::move(folder), std::move(executable)));
  // exchange sets the flag and returns its old value in one step. Of two installs that finish
  // staging together, one reads false and goes on; the other reads true and deletes only its own
  // staging.
  if (handler.state().slot().handed_over.exchange(true)) {
    std::error_code ec;
    fs::remove_all(staged.staging, ec);
    co_return Result<void>();
  }
  if (auto started = platform::updater::updater_start_helper(target.helper, target.folder, staged,
                                                             target.executable);
      !started) {
    // Gives the claim back. Left set, it would make each later attempt drop its staging and return
    // success with no helper started.
    handler.state().slot().handed_over = false;
    co_return fail(std::move(started).error());
  }
  // No tool may outlive the program or leave half an output behind.
  if (const auto media = app->try_state<mf::Handler>()) {
    auto reason = ext::engine::cancel_job_reason_new("software-update-install");
    auto cancelled =
        co_await mf::media_files_handler_cancel_all_before_exit(*media, std::move(reason));
    // The helper is already running here, so a failed cancel is reported and does not hold up the
    // exit.
    if (!cancelled)
      analytics::report_non_fatal_error("software-update-cancel-media-files-error",
                                        cancelled.error());
  }
  app->exit_unconditionally(0);
  co_return Result<void>();
}

}  // namespace

boost::asio::awaitable<Result<void>> feature_software_update_install_pending_update(
    std::shared_ptr<handler::Handler> handler) {
  auto pending = runtime_state::pending_update(handler->state());
  if (!pending) co_return fail("software-update-pending-update-missing");
  handler::Handler copy = *handler;
  auto installed = co_await download_and_install(std::move(copy), std::move(*pending));
  if (!installed)
    co_return fail(std::move(installed).error().context("software-update-download-and-install"));
  co_return Result<void>();
}

}  // namespace tw::features::software_update
