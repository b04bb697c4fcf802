// Test support: runs a shell application's event loop on a thread of its own, and makes its
// emits, one window operation or the posting to its main thread fail on demand.
//
// `RunningApp` starts `App::run` on a new thread (which becomes the app's main thread) and offers
// `on_main`, which runs a function there and waits for it; since the loop is first-in first-out,
// it also waits for every event queued before it. The destructor asks for an exit that the run
// callback cannot refuse and joins the thread.
//
//   RunningApp running(TW_TRY(builder.build(context)));
//   running.on_main([&] { window.close(); });
//   running.on_main([] {});   // the close-requested event has been handled now
#pragma once

#include "platform/shell/shell.h"

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>

namespace tw::platform::shell {

class RunningApp {
 public:
  explicit RunningApp(std::shared_ptr<App> app, RunCallback callback = {});
  ~RunningApp();
  RunningApp(const RunningApp&) = delete;
  RunningApp& operator=(const RunningApp&) = delete;

  App& app() { return *app_; }
  std::shared_ptr<App> shared() { return app_; }
  // Runs `f` on the main thread and waits for it.
  void on_main(std::function<void()> f);
  // Waits until the loop has handled everything queued so far.
  void drain() {
    on_main([] {});
  }
  // Waits for `run` to return: its exit code, or the message of the exception that left it.
  std::variant<int, std::string> wait();
  bool finished() const;

 private:
  std::shared_ptr<App> app_;
  std::shared_ptr<std::atomic<bool>> force_exit_ = std::make_shared<std::atomic<bool>>(false);
  std::promise<std::variant<int, std::string>> done_;
  std::shared_future<std::variant<int, std::string>> result_;
  std::thread thread_;
};

// Makes every emit of `app` fail with `text` for the object's lifetime.
//
//   ScopedEmitFailure failing(*app, "emit refused");
//   app->emit("jobs-changed", true);   // fails with "emit refused"; nothing logged or heard
class ScopedEmitFailure {
 public:
  // With `event`, only the emits of that event fail.
  ScopedEmitFailure(App& app, std::string text, std::optional<std::string> event = std::nullopt)
      : app_(app) {
    app_.set_emit_failure_for_tests(std::move(text), std::move(event));
  }
  ~ScopedEmitFailure() { app_.set_emit_failure_for_tests(std::nullopt); }
  ScopedEmitFailure(const ScopedEmitFailure&) = delete;
  ScopedEmitFailure& operator=(const ScopedEmitFailure&) = delete;

 private:
  App& app_;
};

// Makes one operation on one window of `app` fail with `text` for the object's lifetime; the
// window's state stays as it was. One at a time: a second object replaces the first.
//
//   ScopedWindowOperationFailure failing(*app, WindowOperation::kSetTitle, "settings", "refused");
//   app->get_window("settings")->set_title("x");   // fails with "refused"
class ScopedWindowOperationFailure {
 public:
  ScopedWindowOperationFailure(App& app, WindowOperation operation, std::string label,
                               std::string text)
      : app_(app) {
    app_.set_window_operation_failure_for_tests(operation, std::move(label), std::move(text));
  }
  ~ScopedWindowOperationFailure() { app_.clear_window_operation_failure_for_tests(); }
  ScopedWindowOperationFailure(const ScopedWindowOperationFailure&) = delete;
  ScopedWindowOperationFailure& operator=(const ScopedWindowOperationFailure&) = delete;

 private:
  App& app_;
};

// Makes every `try_run_on_main_thread` of `app` fail with `text` for the object's lifetime.
class ScopedMainThreadPostFailure {
 public:
  ScopedMainThreadPostFailure(App& app, std::string text) : app_(app) {
    app_.set_main_thread_post_failure_for_tests(std::move(text));
  }
  ~ScopedMainThreadPostFailure() { app_.set_main_thread_post_failure_for_tests(std::nullopt); }
  ScopedMainThreadPostFailure(const ScopedMainThreadPostFailure&) = delete;
  ScopedMainThreadPostFailure& operator=(const ScopedMainThreadPostFailure&) = delete;

 private:
  App& app_;
};

// Makes every `try_listen` on `app` fail with `text` for the object's lifetime.
class ScopedListenFailure {
 public:
  ScopedListenFailure(App& app, std::string text) : app_(app) {
    app_.set_listen_failure_for_tests(std::move(text));
  }
  ~ScopedListenFailure() { app_.set_listen_failure_for_tests(std::nullopt); }
  ScopedListenFailure(const ScopedListenFailure&) = delete;
  ScopedListenFailure& operator=(const ScopedListenFailure&) = delete;

 private:
  App& app_;
};

}  // namespace tw::platform::shell
