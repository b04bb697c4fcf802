// How the clipboard handler starts and stops its clipboard monitor: one small interface, so that
// the switch's logic does not depend on how the monitor watches the clipboard. Starting a running
// monitor and stopping a stopped one do nothing and succeed.
//
// `StandInMonitor` is the program's monitor until clipboard watching exists: it only keeps the
// state it was asked for and never fails.
//
//   TW_TRY(handler.monitor_control->start());
#pragma once

#include <atomic>

#include "utils/error.h"

namespace tw::features::mediaclipboard {

class MonitorControl {
 public:
  virtual ~MonitorControl() = default;
  virtual Result<void> start() = 0;
  virtual Result<void> stop() = 0;
};

class StandInMonitor final : public MonitorControl {
 public:
  Result<void> start() override {
    running_ = true;
    return {};
  }
  Result<void> stop() override {
    running_ = false;
    return {};
  }
  bool running() const { return running_; }

 private:
  std::atomic<bool> running_ = false;
};

}  // namespace tw::features::mediaclipboard
