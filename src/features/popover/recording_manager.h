// A pop-over manager for tests: holds a visibility state (or a failure to answer with), and
// records every visibility update, content resize, show-after-files-added, activation and
// deactivation it is asked for, in order; an activation or deactivation can be told to fail (and
// is recorded all the same).
//
//   auto manager = std::make_shared<RecordingManager>();
//   manager->set_visibility(PopoverVisibilityState::ShownForProcessing);
//   ... manager->calls();   // {ResizeForContent{}}
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "features/popover/manager.h"

namespace tw::features::popover::testing {

struct ResizeForContent {
  bool operator==(const ResizeForContent&) const = default;
};
struct UpdateAtCursor {
  PopoverVisibilityAction action = PopoverVisibilityAction::Show;
  PopoverShowReason reason = PopoverShowReason::Drag;
  bool operator==(const UpdateAtCursor&) const = default;
};
struct ShowAfterFilesAdded {
  bool operator==(const ShowAfterFilesAdded&) const = default;
};
struct Activate {
  bool operator==(const Activate&) const = default;
};
struct Deactivate {
  bool operator==(const Deactivate&) const = default;
};
using ManagerCall =
    std::variant<ResizeForContent, UpdateAtCursor, ShowAfterFilesAdded, Activate, Deactivate>;

class RecordingManager final : public Manager {
 public:
  void set_visibility(PopoverVisibilityState visibility) {
    std::lock_guard lock(mutex_);
    visibility_ = visibility;
    failure_.reset();
  }
  // Every visibility read fails with `text` until the next `set_visibility`.
  void fail_visibility_reads(std::string text) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(text);
  }
  // Every later activation or deactivation fails with its text; none: succeeds again.
  void fail_activation(std::optional<std::string> text) {
    std::lock_guard lock(mutex_);
    activate_failure_ = std::move(text);
  }
  void fail_deactivation(std::optional<std::string> text) {
    std::lock_guard lock(mutex_);
    deactivate_failure_ = std::move(text);
  }
  std::vector<ManagerCall> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  std::size_t visibility_reads() const {
    std::lock_guard lock(mutex_);
    return reads_;
  }

  Result<PopoverVisibilityState> popover_state_get_visibility_state() override {
    std::lock_guard lock(mutex_);
    ++reads_;
    if (failure_) return fail(*failure_);
    return visibility_;
  }
  void windows_popover_update_visibility_at_cursor(PopoverVisibilityAction action,
                                                   PopoverShowReason reason) override {
    std::lock_guard lock(mutex_);
    calls_.emplace_back(UpdateAtCursor{action, reason});
  }
  void windows_popover_resize_for_content() override {
    std::lock_guard lock(mutex_);
    calls_.emplace_back(ResizeForContent{});
  }
  void popover_show_after_files_added() override {
    std::lock_guard lock(mutex_);
    calls_.emplace_back(ShowAfterFilesAdded{});
  }
  boost::asio::awaitable<Result<void>> windows_popover_manager_activate() override {
    co_return record(Activate{}, activate_failure_);
  }
  boost::asio::awaitable<Result<void>> windows_popover_manager_deactivate() override {
    co_return record(Deactivate{}, deactivate_failure_);
  }

 private:
  Result<void> record(ManagerCall call, const std::optional<std::string>& failure) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
    if (failure) return fail(*failure);
    return {};
  }

  mutable std::mutex mutex_;
  PopoverVisibilityState visibility_ = PopoverVisibilityState::Hidden;
  std::optional<std::string> failure_;
  std::optional<std::string> activate_failure_;
  std::optional<std::string> deactivate_failure_;
  std::size_t reads_ = 0;
  std::vector<ManagerCall> calls_;
};

}  // namespace tw::features::popover::testing
