#include "features/bootstrap/reconcile.h"

#include "features/bootstrap/stages.h"
#include "features/bootstrap/storage.h"
#include "lib/runtime/spawn_reported.h"

#include <optional>
#include <string>

namespace tw::features::bootstrap {
namespace asio = boost::asio;
using zodovud::config_change::ConfigChange;

namespace {

// Clears `is_reconciling` when the reconcile ends early (a step threw, or its frame was
// destroyed), so that a later reconcile or run can still start.
class ReconcileGuard {
 public:
  explicit ReconcileGuard(Bootstrapper bootstrapper) : bootstrapper_(std::move(bootstrapper)) {}
  ~ReconcileGuard() {
    if (armed_) bootstrapper_.is_reconciling() = false;
  }
  ReconcileGuard(const ReconcileGuard&) = delete;
  ReconcileGuard& operator=(const ReconcileGuard&) = delete;
  void dismiss() { armed_ = false; }

 private:
  Bootstrapper bootstrapper_;
  bool armed_ = true;
};

// The three tool steps; the name of the step that failed, or none.
asio::awaitable<std::optional<std::string>> reconcile_steps(const Bootstrapper& bootstrapper) {
  const BootstrapStages& stages = bootstrapper.stages();
  auto before = co_await stages.validate(bootstrapper, false, false);
  if (std::holds_alternative<validation_outcome::AllValid>(before)) co_return std::nullopt;
  auto* needs = std::get_if<validation_outcome::NeedsDownload>(&before);
  if (!needs) co_return "deps_validate_before_download";
  auto downloaded = co_await stages.download(bootstrapper, std::move(needs->statuses), false);
  if (std::holds_alternative<download_outcome::Failed>(downloaded)) co_return "deps_download";
  auto after = co_await stages.validate(bootstrapper, false, true);
  if (std::holds_alternative<validation_outcome::Failed>(after))
    co_return "deps_validate_after_download";
  co_return std::nullopt;
}

}  // namespace

void bootstrap_request_reconcile(const Bootstrapper& bootstrapper) {
  if (bootstrapper.is_running() || bootstrapper.is_reconciling()) {
    bootstrapper.reconcile_requested() = true;
    return;
  }
  bool idle = false;
  if (!bootstrapper.is_reconciling().compare_exchange_strong(idle, true)) {
    bootstrapper.reconcile_requested() = true;
    return;
  }
  runtime::spawn_reported(bootstrapper.executor(), bootstrap_reconcile(bootstrapper),
                          kReconcileTaskKey);
}

void bootstrap_start_requested_reconcile(const Bootstrapper& bootstrapper) {
  if (bootstrapper.reconcile_requested().exchange(false)) bootstrap_request_reconcile(bootstrapper);
}

void bootstrap_finish_run(const Bootstrapper& bootstrapper) {
  bootstrapper.is_running() = false;
  bootstrapper.set_started_at(std::nullopt);
  bootstrap_start_requested_reconcile(bootstrapper);
}

asio::awaitable<void> bootstrap_reconcile(Bootstrapper bootstrapper) {
  ReconcileGuard guard(bootstrapper);
  const auto failed = co_await reconcile_steps(bootstrapper);
  co_await bootstrap_store_set_cached_validation_success(bootstrapper, !failed);
  if (failed) {
    bootstrap_report_stage_error(
        bootstrapper, Error("deps-reconcile-after-manifest-refresh-failed substage=" + *failed),
        {{"stage", "deps_reconcile_after_manifest_refresh"}, {"substage", *failed}});
  }
  guard.dismiss();
  bootstrapper.is_reconciling() = false;
  bootstrap_start_requested_reconcile(bootstrapper);
}

asio::awaitable<void> bootstrap_manifest_change_watcher(Bootstrapper::Weak bootstrapper,
                                                        Receiver<ConfigChange> notices) {
  while (auto notice = co_await notices.async_receive()) {
    auto strong = bootstrapper.lock();
    if (!strong) co_return;
    if (*notice == ConfigChange::DependenciesChanged) bootstrap_request_reconcile(*strong);
  }
}

void bootstrap_start_manifest_change_watcher(const Bootstrapper& bootstrapper,
                                             const zodovud::config_change::Mediator& mediator) {
  auto [sender, receiver] =
      make_channel<ConfigChange>(zodovud::config_change::kConfigChangeChannelCapacity);
  zodovud::config_change::config_change_mediator_subscribe(mediator, std::move(sender));
  runtime::spawn_reported(
      bootstrapper.executor(),
      bootstrap_manifest_change_watcher(bootstrapper.weak(), std::move(receiver)), kWatcherTaskKey);
}

}  // namespace tw::features::bootstrap
