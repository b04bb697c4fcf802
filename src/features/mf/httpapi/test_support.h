// Test support for the HTTP API's routes: `FakeMediaFilesApi`, the test form of the handler's
// operations. It keeps tracked files and jobs of its own, records every call with its argument,
// and fails any operation it is told to. Its `check` refuses a relative path and turns every other
// item into an input with the same path; its `hand_over` answers each input path with an add
// status set beforehand, "Added" with a made-up id otherwise.
//
//   auto api = std::make_shared<FakeMediaFilesApi>();
//   api->track(file, std::nullopt);
//   api->fail_tracked_files = "media-files-handler-state-poisoned";
//   api->processed();   // the item lists handed to check, in order
//   api->count_changes = true;   // changes() counts track and untrack, as the handler's tables do
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "features/mf/httpapi/media_files_api.h"

namespace tw::features::mf::httpapi::testing {

class FakeMediaFilesApi final : public MediaFilesApi {
 public:
  void track(MediaFile file, std::optional<ext::engine::Job> job = std::nullopt) {
    std::lock_guard lock(mutex_);
    ++changes_;
    if (job) jobs_[file.id] = std::move(*job);
    files_[file.id] = std::move(file);
  }
  void untrack(const std::string& id) {
    std::lock_guard lock(mutex_);
    ++changes_;
    files_.erase(id);
    jobs_.erase(id);
  }
  void answer(std::string path, FileAddStatus status) {
    std::lock_guard lock(mutex_);
    statuses_[std::move(path)] = std::move(status);
  }

  std::vector<std::vector<ProcessFilesRequestItem>> processed() const {
    std::lock_guard lock(mutex_);
    return processed_;
  }
  std::vector<std::vector<InputFile>> handed() const {
    std::lock_guard lock(mutex_);
    return handed_;
  }
  // The source of each hand-over, in order.
  std::vector<MediaFileSource> sources() const {
    std::lock_guard lock(mutex_);
    return sources_;
  }
  std::size_t calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

  Result<void> with_tracked_files(
      const std::function<void(const std::map<std::string, MediaFile>&)>& visit) override {
    std::lock_guard lock(mutex_);
    ++calls_;
    if (fail_tracked_files) return fail(*fail_tracked_files);
    visit(files_);
    return {};
  }
  Result<void> with_jobs(
      const std::function<void(const std::map<std::string, ext::engine::Job>&)>& visit) override {
    std::lock_guard lock(mutex_);
    ++calls_;
    if (fail_jobs) return fail(*fail_jobs);
    visit(jobs_);
    if (change_while_reading) ++changes_;
    return {};
  }
  std::optional<std::uint64_t> changes() override {
    std::lock_guard lock(mutex_);
    if (!count_changes) return std::nullopt;
    return changes_;
  }
  boost::asio::awaitable<std::expected<std::vector<InputFile>, std::string>> check(
      std::vector<ProcessFilesRequestItem> items) override {
    std::lock_guard lock(mutex_);
    ++calls_;
    processed_.push_back(items);
    std::vector<InputFile> inputs;
    for (const auto& item : items) {
      if (!item.input_file_absolute_path.starts_with('/'))
        co_return std::unexpected("Path is not absolute: '" + item.input_file_absolute_path + "'");
      inputs.push_back(InputFile{.absolute_path = item.input_file_absolute_path});
    }
    co_return inputs;
  }
  boost::asio::awaitable<Result<std::map<std::string, FileAddStatus>>> hand_over(
      std::vector<InputFile> inputs, MediaFileSource source, NewFilesMode) override {
    std::lock_guard lock(mutex_);
    ++calls_;
    handed_.push_back(inputs);
    sources_.push_back(std::move(source));
    if (fail_handle) co_return fail(Error(*fail_handle).context("handle-new-files-failed"));
    std::map<std::string, FileAddStatus> out;
    for (const auto& input : inputs) {
      auto set = statuses_.find(input.absolute_path);
      out.insert_or_assign(
          input.absolute_path,
          set != statuses_.end()
              ? set->second
              : FileAddStatus(add_status::Added{"file_" + std::to_string(out.size() + 1)}));
    }
    co_return out;
  }

  std::optional<std::string> fail_tracked_files;
  std::optional<std::string> fail_jobs;
  std::optional<std::string> fail_handle;
  // Off: `changes` tells nothing, and every answer is built afresh.
  bool count_changes = false;
  // A change lands while the jobs are read, after the files were.
  bool change_while_reading = false;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, MediaFile> files_;
  std::map<std::string, ext::engine::Job> jobs_;
  std::map<std::string, FileAddStatus> statuses_;
  std::vector<std::vector<ProcessFilesRequestItem>> processed_;
  std::vector<std::vector<InputFile>> handed_;
  std::vector<MediaFileSource> sources_;
  std::size_t calls_ = 0;
  std::uint64_t changes_ = 0;
};

}  // namespace tw::features::mf::httpapi::testing
