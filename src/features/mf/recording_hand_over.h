// Test support: an intake that records every hand-over and answers each path with what the test
// set (Added by default), or fails every hand-over with a text. Its checks take every item's path
// as it stands. A test can have something happen while a hand-over is under way.
//
//   auto hand_over = std::make_shared<RecordingHandOver>();
//   hand_over->answer("/w/in/a.mp4", add_status::Skipped{"no"});
//   ... hand_over->calls().front().items
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "features/mf/intake/door.h"

namespace tw::features::mf::testing {

class RecordingHandOver final : public Intake {
 public:
  struct Call {
    std::vector<InputFile> items;
    MediaFileSource source;
    NewFilesMode mode;
  };

  boost::asio::awaitable<std::expected<std::vector<InputFile>, std::string>> check(
      std::vector<ProcessFilesRequestItem> items) override {
    std::vector<InputFile> inputs;
    for (auto& item : items)
      inputs.push_back(InputFile{.absolute_path = std::move(item.input_file_absolute_path)});
    co_return inputs;
  }

  boost::asio::awaitable<Result<std::map<std::string, FileAddStatus>>> hand_over(
      std::vector<InputFile> items, MediaFileSource source, NewFilesMode mode) override {
    std::map<std::string, FileAddStatus> statuses;
    std::function<void()> during;
    std::optional<std::string> failure;
    {
      std::lock_guard lock(mutex_);
      for (const auto& item : items) {
        auto answer = answers_.find(item.absolute_path);
        statuses.insert_or_assign(item.absolute_path, answer == answers_.end()
                                                          ? FileAddStatus(add_status::Added{"id"})
                                                          : answer->second);
      }
      calls_.push_back(Call{std::move(items), std::move(source), mode});
      during = std::exchange(during_, {});
      failure = failure_;
    }
    // Outside the lock: what happens meanwhile may set the next answers.
    if (during) during();
    if (failure) co_return fail(*failure);
    co_return statuses;
  }

  void answer(const std::string& path, FileAddStatus status) {
    std::lock_guard lock(mutex_);
    answers_.insert_or_assign(path, std::move(status));
  }
  // Run once, inside the next hand-over.
  void during_next(std::function<void()> f) {
    std::lock_guard lock(mutex_);
    during_ = std::move(f);
  }
  void fail_calls(std::optional<std::string> text) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(text);
  }
  std::vector<Call> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Call> calls_;
  std::map<std::string, FileAddStatus> answers_;
  std::optional<std::string> failure_;
  std::function<void()> during_;
};

}  // namespace tw::features::mf::testing
