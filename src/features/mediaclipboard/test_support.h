// Test support: a clipboard monitor control that counts its starts and stops, keeps whether the
// monitor would run and can be told to fail either (a failing start or stop changes nothing).
//
//   auto monitor = std::make_shared<FakeMonitor>();
//   handler.monitor_control = monitor;
//   monitor->fail_start("clipboard-auto-compression-listener-thread-spawn");
#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "features/mediaclipboard/monitor_control.h"

namespace tw::features::mediaclipboard::testing {

class FakeMonitor final : public MonitorControl {
 public:
  Result<void> start() override {
    std::lock_guard lock(mutex_);
    ++starts_;
    if (start_failure_) return fail(*start_failure_);
    running_ = true;
    return {};
  }
  Result<void> stop() override {
    std::lock_guard lock(mutex_);
    ++stops_;
    if (stop_failure_) return fail(*stop_failure_);
    running_ = false;
    return {};
  }
  void fail_start(std::optional<std::string> text) {
    std::lock_guard lock(mutex_);
    start_failure_ = std::move(text);
  }
  void fail_stop(std::optional<std::string> text) {
    std::lock_guard lock(mutex_);
    stop_failure_ = std::move(text);
  }
  int starts() const {
    std::lock_guard lock(mutex_);
    return starts_;
  }
  int stops() const {
    std::lock_guard lock(mutex_);
    return stops_;
  }
  bool running() const {
    std::lock_guard lock(mutex_);
    return running_;
  }

 private:
  mutable std::mutex mutex_;
  int starts_ = 0;
  int stops_ = 0;
  bool running_ = false;
  std::optional<std::string> start_failure_;
  std::optional<std::string> stop_failure_;
};

}  // namespace tw::features::mediaclipboard::testing
