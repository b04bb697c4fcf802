#include "features/bootstrap/run.h"

#include "features/bootstrap/delegate_critical.h"
#include "features/bootstrap/reconcile.h"
#include "features/bootstrap/stage_support.h"
#include "features/bootstrap/stages.h"
#include "features/bootstrap/storage.h"
#include "lib/runtime/spawn_reported.h"
#include "lib/startup_checkpoints.h"

#include <algorithm>

namespace tw::features::bootstrap {
namespace asio = boost::asio;

namespace {

// Clears the run's flags when the run ends without a finisher (a stage threw, or its frame was
// destroyed). A finisher clears them itself, and after it another run may hold `is_running`, so
// the run dismisses the guard as soon as a finisher has returned.
class RunGuard {
 public:
  explicit RunGuard(Bootstrapper bootstrapper) : bootstrapper_(std::move(bootstrapper)) {}
  ~RunGuard() {
    if (!armed_) return;
    bootstrapper_.set_started_at(std::nullopt);
    bootstrapper_.is_running() = false;
  }
  RunGuard(const RunGuard&) = delete;
  RunGuard& operator=(const RunGuard&) = delete;
  void dismiss() { armed_ = false; }

 private:
  Bootstrapper bootstrapper_;
  bool armed_ = true;
};

bool is_error(const BootstrapResultMap::value_type& entry) {
  return std::holds_alternative<result::Error>(entry.second);
}

// The run from the critical stage on; it ends in exactly one finisher.
asio::awaitable<void> run_stages(const Bootstrapper& bootstrapper, bool cached_validation_success) {
  const BootstrapStages& stages = bootstrapper.stages();
  const bool emit_statuses = !cached_validation_success;

  lib::record_startup_checkpoint("delegate-critical-parallel-init-before");
  BootstrapResultMap results = co_await stages.critical(bootstrapper);
  lib::record_startup_checkpoint("delegate-critical-parallel-init-done");
  if (std::ranges::any_of(results, is_error)) {
    bootstrap_emit_state(bootstrapper,
                         status::ValidationCriticalError{"some-statuses-failed", results}, false);
    bootstrap_report_stage_error(bootstrapper,
                                 Error("one-of-critical-bootstrapper-initialise-failed"),
                                 {{"statuses", to_json_value(results)}});
    co_await bootstrap_finish_failure(bootstrapper, "critical");
    co_return;
  }
  if (cached_validation_success) bootstrap_emit_state(bootstrapper, status::Success{}, true);

  auto before = co_await stages.validate(bootstrapper, emit_statuses, false);
  auto* needs = std::get_if<validation_outcome::NeedsDownload>(&before);
  if (!needs) {
    // Before a download the validation answers only AllValid or NeedsDownload.
    co_await bootstrap_finish_success(bootstrapper, emit_statuses);
    co_return;
  }
  auto downloaded =
      co_await stages.download(bootstrapper, std::move(needs->statuses), emit_statuses);
  if (std::holds_alternative<download_outcome::Failed>(downloaded)) {
    co_await bootstrap_finish_failure(bootstrapper, "deps_download");
    co_return;
  }
  auto after = co_await stages.validate(bootstrapper, emit_statuses, true);
  if (std::holds_alternative<validation_outcome::Failed>(after)) {
    co_await bootstrap_finish_failure(bootstrapper, "deps_validate_after_download");
    co_return;
  }
  co_await bootstrap_finish_success(bootstrapper, emit_statuses);
}

}  // namespace

asio::awaitable<Result<bool>> bootstrapper_initialise(Bootstrapper bootstrapper) {
  auto table = co_await bootstrap_store_init_table(bootstrapper.store());
  if (!table) {
    bootstrap_report_stage_error(bootstrapper, table.error(), {{"stage", "storage_init"}});
    co_return fail(std::move(table).error());
  }
  if (auto last = bootstrapper.last_status()) bootstrap_emit_state(bootstrapper, *last, true);
  auto cached = co_await bootstrap_store_get_cached_validation_success(bootstrapper.store());
  if (!cached) {
    bootstrap_report_stage_error(bootstrapper, cached.error(), {{"stage", "storage_init"}});
    co_return fail(std::move(cached).error());
  }
  if (!bootstrapper.is_running() && !bootstrapper.is_reconciling()) {
    bool idle = false;
    if (bootstrapper.is_running().compare_exchange_strong(idle, true)) {
      runtime::spawn_reported(bootstrapper.executor(), bootstrap_run(bootstrapper, *cached),
                              kRunTaskKey);
    }
  }
  co_return *cached;
}

asio::awaitable<void> bootstrap_run(Bootstrapper bootstrapper, bool cached_validation_success) {
  RunGuard guard(bootstrapper);
  bootstrapper.set_started_at(bootstrapper.now());
  bootstrap_emit_state(bootstrapper, status::ValidationCritical{}, true);
  co_await run_stages(bootstrapper, cached_validation_success);
  guard.dismiss();
}

asio::awaitable<void> bootstrap_finish_success(Bootstrapper bootstrapper, bool emit_statuses) {
  co_await bootstrap_store_set_cached_validation_success(bootstrapper, true);
  bootstrap_emit_state(bootstrapper, status::Success{}, true);
  if (emit_statuses)
    internal::track(bootstrapper,
                    analytics::BootstrapSuccess{bootstrap_elapsed_millis(bootstrapper)});
  bootstrap_finish_run(bootstrapper);
}

asio::awaitable<void> bootstrap_finish_failure(Bootstrapper bootstrapper, std::string stage) {
  co_await bootstrap_store_set_cached_validation_success(bootstrapper, false);
  internal::track(bootstrapper, analytics::BootstrapError{std::move(stage),
                                                          bootstrap_elapsed_millis(bootstrapper)});
  bootstrap_finish_run(bootstrapper);
}

}  // namespace tw::features::bootstrap
