// Test support of the terminate veto: media work whose busy answer the test sets and whose cancel
// it can hold, and an application whose run callback records each exit request and refuses it, so
// that one test can watch several exits.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "features/frontend_events/frontend_events_testing.h"
#include "features/terminateveto/handler.h"
#include "lib/runtime/runtime.h"
#include "platform/dialogs/dialogs.h"
#include "platform/shell/shell_testing.h"
#include "platform/shell/test_support.h"
#include "utils/channel.h"

namespace tw::features::terminateveto::testing {

// What the program did, in order: "cancel {reason}" and "exit {code}".
class ActionLog {
 public:
  void add(std::string line) {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
  }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

class ScriptedWork final : public MediaWork {
 public:
  explicit ScriptedWork(std::shared_ptr<ActionLog> log) : log_(std::move(log)) {
    auto [tx, rx] = make_unbounded_channel<int>();
    release_ = std::move(tx);
    gate_ = std::make_shared<Receiver<int>>(std::move(rx));
  }

  bool any_job_busy() override { return busy.load(); }

  boost::asio::awaitable<Result<void>> cancel_all_files(
      ext::engine::CancelJobReason reason) override {
    {
      std::lock_guard lock(mutex_);
      reasons_.push_back(reason);
    }
    log_->add("cancel " + reason.reason);
    if (hold_next_cancel.exchange(false)) (void)co_await gate_->async_receive();
    co_return Result<void>();
  }

  std::vector<ext::engine::CancelJobReason> reasons() const {
    std::lock_guard lock(mutex_);
    return reasons_;
  }
  // Lets a held cancel finish.
  void release() { release_.send(1); }

  std::atomic<bool> busy{false};
  std::atomic<bool> hold_next_cancel{false};

 private:
  std::shared_ptr<ActionLog> log_;
  Sender<int> release_;
  std::shared_ptr<Receiver<int>> gate_;
  mutable std::mutex mutex_;
  std::vector<ext::engine::CancelJobReason> reasons_;
};

// A headless application with scripted dialogs, running on a thread of its own, on a run time of
// one worker (tasks run in the order they were spawned).
class VetoApp {
 public:
  VetoApp() {
    platform::shell::reset_async_runtime_for_tests();
    platform::shell::set_async_runtime(runtime_);
    platform::shell::BuildOptions options;
    options.dialogs = dialogs;
    app = *platform::shell::Builder().options(options).build(
        platform::shell::testing::test_context());
    running.emplace(app, [log = log](platform::shell::App&, platform::shell::RunEvent& e) {
      if (e.kind != platform::shell::RunEventKind::kExitRequested) return;
      log->add("exit " + (e.code ? std::to_string(*e.code) : std::string("none")));
      e.prevent_exit();
    });
  }
  ~VetoApp() {
    running.reset();
    platform::shell::reset_async_runtime_for_tests();
  }

  // A handler over scripted work and a fake attention request.
  Handler handler(std::shared_ptr<const Clock> clock = nullptr) {
    auto result = terminate_veto_handler_new(app, requests_tx,
                                             {.clock = std::move(clock),
                                              .media_files = work,
                                              .frontend_events = attention,
                                              .main_window_label = "main"});
    return std::move(*result);
  }

  runtime::Runtime& runtime() { return runtime_; }

  platform::shell::testing::TempXdg xdg;

 private:
  runtime::Runtime runtime_{{.worker_threads = 1}};

 public:
  std::shared_ptr<ActionLog> log = std::make_shared<ActionLog>();
  std::shared_ptr<ScriptedWork> work = std::make_shared<ScriptedWork>(log);
  std::shared_ptr<frontend_events::FakeFrontendEvents> attention =
      std::make_shared<frontend_events::FakeFrontendEvents>();
  std::shared_ptr<platform::dialogs::ScriptedDialogs> dialogs =
      std::make_shared<platform::dialogs::ScriptedDialogs>();
  Sender<ExitRequest> requests_tx;
  std::shared_ptr<platform::shell::App> app;
  std::optional<platform::shell::RunningApp> running;
};

}  // namespace tw::features::terminateveto::testing
