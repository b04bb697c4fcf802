// The bootstrapper service: the staged start-up's shared state and its channel to the front end.
//
// Copies share everything: the three run flags, the last status sent for, the start instant of
// the run in progress, the last text emitted and the store. It holds the application weakly and
// the downloader by a shared handle.
//
// `bootstrap_emit_state` remembers the status and sends "bootstrapper-statuses" with the status
// object as payload, but an unforced call only when the compact text differs from the last one
// sent. The first text held is `{ "type": "VALIDATION_CRITICAL" }`, which no compact output
// equals, so the first emission of any status goes out. Emission failures are dropped.
//
// `bootstrap_report_stage_error` reports a stage's failure under "bootstrapper-initialise-error"
// with the caller's properties and `duration_millis`, the time since the run started (-1 while no
// run is in progress).
//
// What a run awaits, its clocks, the hold of a hidden progress snapshot and the executor its
// detached tasks start on are options, so that tests can replace each.
//
//   Bootstrapper b(app, downloader, store);
//   bootstrap_emit_state(b, status::ValidationCritical{}, true);
//   bootstrap_report_stage_error(b, Error("one-of-critical-bootstrapper-initialise-failed"),
//                                {{"statuses", to_json_value(results)}});
#pragma once

#include "features/bootstrap/statuses.h"
#include "features/bootstrap/storage.h"
#include "features/mf/handler.h"
#include "utils/error.h"

#include <boost/asio/any_io_executor.hpp>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace tw::platform::shell {
class App;
}
namespace tw::features::deps {
class Downloader;
}

namespace tw::features::bootstrap {

inline constexpr char kStatusesEvent[] = "bootstrapper-statuses";
inline constexpr char kInitialEmittedJson[] = R"({ "type": "VALIDATION_CRITICAL" })";

using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;
using WallClock = std::function<std::chrono::system_clock::time_point()>;

// The stages a run and a reconcile await (stages.h).
class BootstrapStages;

struct BootstrapOptions {
  // Empty: the steady clock.
  MonotonicClock monotonic_clock;
  // Empty: the system clock.
  WallClock wall_clock;
  // How long a tool stage's forwarder holds a snapshot that it does not show.
  std::chrono::nanoseconds status_hold = std::chrono::milliseconds(200);
  // None: the program's own stages.
  std::shared_ptr<const BootstrapStages> stages;
  // Where runs, reconciles and forwarders start. None: the shell's async run time.
  std::optional<boost::asio::any_io_executor> executor;
};

class Bootstrapper {
 public:
  Bootstrapper(std::weak_ptr<platform::shell::App> app,
               std::shared_ptr<deps::Downloader> downloader, Storage store,
               BootstrapOptions options = {});

  const std::weak_ptr<platform::shell::App>& app() const { return shared_->app; }
  const std::shared_ptr<deps::Downloader>& downloader() const { return shared_->downloader; }
  const Storage& store() const { return shared_->store; }

  std::atomic<bool>& is_running() const { return shared_->is_running; }
  std::atomic<bool>& is_reconciling() const { return shared_->is_reconciling; }
  std::atomic<bool>& reconcile_requested() const { return shared_->reconcile_requested; }

  std::chrono::steady_clock::time_point now() const;
  std::chrono::system_clock::time_point wall_now() const;
  std::chrono::nanoseconds status_hold() const { return shared_->options.status_hold; }
  const BootstrapStages& stages() const;
  boost::asio::any_io_executor executor() const;
  std::optional<std::chrono::steady_clock::time_point> started_at() const;
  void set_started_at(std::optional<std::chrono::steady_clock::time_point> instant) const;

  std::optional<Status> last_status() const;
  void set_last_status(Status status) const;
  mf::SerializedStateCell& last_emitted_json() const { return shared_->last_emitted_json; }

  // A handle that does not keep the bootstrapper alive, for tasks that live as long as a
  // subscription owned by something the bootstrapper itself reaches (a strong copy there closes
  // a reference cycle that outlives the application).
  class Weak;
  Weak weak() const;

 private:
  struct Shared;
  explicit Bootstrapper(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

  struct Shared {
    Shared(std::weak_ptr<platform::shell::App> app, std::shared_ptr<deps::Downloader> downloader,
           Storage store, BootstrapOptions options);
    std::weak_ptr<platform::shell::App> app;
    std::shared_ptr<deps::Downloader> downloader;
    Storage store;
    BootstrapOptions options;
    std::atomic<bool> is_running{false};
    std::atomic<bool> is_reconciling{false};
    std::atomic<bool> reconcile_requested{false};
    mutable std::mutex last_status_mutex;
    std::optional<Status> last_status;
    mutable std::mutex started_at_mutex;
    std::optional<std::chrono::steady_clock::time_point> started_at;
    mf::SerializedStateCell last_emitted_json;
  };
  std::shared_ptr<Shared> shared_;
};

class Bootstrapper::Weak {
 public:
  // None once the bootstrapper is gone.
  std::optional<Bootstrapper> lock() const {
    auto shared = shared_.lock();
    if (!shared) return std::nullopt;
    return Bootstrapper(std::move(shared));
  }

 private:
  friend class Bootstrapper;
  explicit Weak(std::weak_ptr<Shared> shared) : shared_(std::move(shared)) {}
  std::weak_ptr<Shared> shared_;
};

inline Bootstrapper::Weak Bootstrapper::weak() const {
  return Weak(shared_);
}

// Milliseconds since the run started, -1 while none is in progress.
std::int64_t bootstrap_elapsed_millis(const Bootstrapper& bootstrapper);

// Never fails; `properties` null gives the duration object alone.
void bootstrap_report_stage_error(const Bootstrapper& bootstrapper, const Error& error,
                                  nlohmann::json properties);

void bootstrap_emit_state(const Bootstrapper& bootstrapper, Status status, bool force);

}  // namespace tw::features::bootstrap
