#include "features/bootstrap/bootstrapper.h"

#include "features/analytics/report.h"
#include "features/bootstrap/stages.h"
#include "platform/shell/app.h"

namespace tw::features::bootstrap {

using Instant = std::chrono::steady_clock::time_point;

Bootstrapper::Shared::Shared(std::weak_ptr<platform::shell::App> app,
                             std::shared_ptr<deps::Downloader> downloader, Storage store,
                             BootstrapOptions options)
    : app(std::move(app)),
      downloader(std::move(downloader)),
      store(std::move(store)),
      options(std::move(options)) {
  last_emitted_json.state.with([](mf::SerializedState& s) {
    s.text = std::make_shared<const std::string>(kInitialEmittedJson);
  });
}

Bootstrapper::Bootstrapper(std::weak_ptr<platform::shell::App> app,
                           std::shared_ptr<deps::Downloader> downloader, Storage store,
                           BootstrapOptions options)
    : shared_(std::make_shared<Shared>(std::move(app), std::move(downloader), std::move(store),
                                       std::move(options))) {}

Instant Bootstrapper::now() const {
  const auto& clock = shared_->options.monotonic_clock;
  return clock ? clock() : std::chrono::steady_clock::now();
}

std::chrono::system_clock::time_point Bootstrapper::wall_now() const {
  const auto& clock = shared_->options.wall_clock;
  return clock ? clock() : std::chrono::system_clock::now();
}

const BootstrapStages& Bootstrapper::stages() const {
  const auto& stages = shared_->options.stages;
  return stages ? *stages : program_bootstrap_stages();
}

boost::asio::any_io_executor Bootstrapper::executor() const {
  const auto& executor = shared_->options.executor;
  return executor ? *executor : platform::shell::async_runtime().executor();
}

std::optional<Instant> Bootstrapper::started_at() const {
  std::lock_guard lock(shared_->started_at_mutex);
  return shared_->started_at;
}

void Bootstrapper::set_started_at(std::optional<Instant> instant) const {
  std::lock_guard lock(shared_->started_at_mutex);
  shared_->started_at = instant;
}

std::optional<Status> Bootstrapper::last_status() const {
  std::lock_guard lock(shared_->last_status_mutex);
  return shared_->last_status;
}

void Bootstrapper::set_last_status(Status status) const {
  std::lock_guard lock(shared_->last_status_mutex);
  shared_->last_status = std::move(status);
}

std::int64_t bootstrap_elapsed_millis(const Bootstrapper& bootstrapper) {
  auto started = bootstrapper.started_at();
  if (!started) return -1;
  return std::chrono::duration_cast<std::chrono::milliseconds>(bootstrapper.now() - *started)
      .count();
}

void bootstrap_report_stage_error(const Bootstrapper& bootstrapper, const Error& error,
                                  nlohmann::json properties) {
  nlohmann::json duration = {{"duration_millis", bootstrap_elapsed_millis(bootstrapper)}};
  if (properties.is_null()) {
    properties = std::move(duration);
  } else {
    properties.merge_patch(duration);
  }
  analytics::report_non_fatal_error("bootstrapper-initialise-error", error, std::move(properties));
}

void bootstrap_emit_state(const Bootstrapper& bootstrapper, Status status, bool force) {
  bootstrapper.set_last_status(status);
  nlohmann::json value = to_json_value(status);
  std::string text;
  try {
    text = value.dump();
  } catch (const nlohmann::json::exception&) {
    return;  // a text that is not UTF-8 has no JSON form; the status stays remembered
  }
  bool changed =
      mf::media_files_handler_swap_serialized_state(bootstrapper.last_emitted_json(), text);
  if (!force && !changed) return;
  auto app = bootstrapper.app().lock();
  if (!app) return;
  (void)app->emit(kStatusesEvent, std::move(value));
}

}  // namespace tw::features::bootstrap
