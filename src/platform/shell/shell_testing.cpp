/*
 * Runs an application's event loop on a second thread and turns its ending, by return or by
 * exception, into one shared result. Waiting reads that result, and the destructor and `on_main`
 * poll it to learn whether the loop has ended.
 */
#include "platform/shell/shell_testing.h"

#include "utils/thread_name.h"

#include <chrono>

namespace tw::platform::shell {

RunningApp::RunningApp(std::shared_ptr<App> app, RunCallback callback)
    : app_(std::move(app)), result_(done_.get_future().share()) {
  thread_ = std::thread([this, callback = std::move(callback), force = force_exit_] {
    set_current_thread_name("main", false);
    try {
      done_.set_value(app_->run([callback, force](App& a, RunEvent& e) {
        // The test's callback goes first, so that the write below can undo a refusal it made.
        if (callback) callback(a, e);
        // The harness's own exit at tear-down always goes through.
        if (e.kind == RunEventKind::kExitRequested && force->load()) *e.prevented = false;
      }));
    } catch (const std::exception& e) {
      done_.set_value(std::string(e.what()));
    }
  });
}

RunningApp::~RunningApp() {
  if (!finished()) {
    // Set before the exit is requested, so the event which that request raises already finds the
    // flag true.
    force_exit_->store(true);
    app_->request_exit(0);
  }
  thread_.join();
}

void RunningApp::on_main(std::function<void()> f) {
  if (finished()) return;
  std::promise<void> ran;
  auto fut = ran.get_future();
  app_->run_on_main_thread([&] {
    f();
    ran.set_value();
  });
  // A loop that ends first never runs `f`; do not wait for ever then.
  while (fut.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) {
    if (finished()) return;
  }
  fut.get();
}

std::variant<int, std::string> RunningApp::wait() {
  return result_.get();
}

bool RunningApp::finished() const {
  return result_.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

}  // namespace tw::platform::shell
