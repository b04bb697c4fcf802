#include "features/mf/httpapi/media_files_api.h"

#include <algorithm>

#include "features/ext/engine/job_table.h"
#include "features/mf/media_files_status.h"
#include "platform/shell/app.h"

namespace tw::features::mf::httpapi {

namespace {

class HandlerApi final : public MediaFilesApi {
 public:
  explicit HandlerApi(std::weak_ptr<platform::shell::App> app)
      : app_(app), intake_(app_intake(std::move(app))) {}

  Result<void> with_tracked_files(
      const std::function<void(const std::map<std::string, MediaFile>&)>& visit) override {
    auto handler = find();
    if (!handler) return fail(kHandlerUnavailableKey);
    handler->state->read([&](const MediaFilesState& s) { visit(s.files); });
    return {};
  }
  Result<void> with_jobs(
      const std::function<void(const std::map<std::string, ext::engine::Job>&)>& visit) override {
    auto handler = find();
    if (!handler) return fail(kHandlerUnavailableKey);
    handler->engine_state.jobs->read([&](const auto& jobs) { visit(jobs); });
    return {};
  }
  std::optional<std::uint64_t> changes() override {
    auto handler = find();
    if (!handler) return std::nullopt;
    std::lock_guard lock(seen_mutex_);
    // Another handler's tables count from zero again: its counts must not meet the old ones.
    if (seen_.lock() != handler) {
      seen_ = handler;
      base_ = next_base_;
    }
    // Both counts only grow: their sum is unchanged only while neither table changed.
    const std::uint64_t count =
        base_ + handler->state->changes() + handler->engine_state.jobs->changes();
    next_base_ = std::max(next_base_, count + 1);
    return count;
  }
  boost::asio::awaitable<std::expected<std::vector<InputFile>, std::string>> check(
      std::vector<ProcessFilesRequestItem> items) override {
    co_return co_await intake_->check(std::move(items));
  }
  boost::asio::awaitable<Result<std::map<std::string, FileAddStatus>>> hand_over(
      std::vector<InputFile> items, MediaFileSource source, NewFilesMode mode) override {
    co_return co_await intake_->hand_over(std::move(items), std::move(source), mode);
  }

 private:
  std::shared_ptr<Handler> find() const {
    auto app = app_.lock();
    return app ? app->try_state<Handler>() : nullptr;
  }

  std::weak_ptr<platform::shell::App> app_;
  std::shared_ptr<Intake> intake_;
  std::mutex seen_mutex_;
  std::weak_ptr<Handler> seen_;
  std::uint64_t base_ = 0;
  std::uint64_t next_base_ = 0;
};

}  // namespace

Result<std::map<std::string, FileStatus>> mf_api_get_file_statuses(MediaFilesApi& api,
                                                                   const FileStatusFilter& filter) {
  std::map<std::string, FileStatus> statuses;
  auto files = context(api.with_tracked_files([&](const std::map<std::string, MediaFile>& files) {
    for (const auto& [id, file] : files) {
      if (filter.ids && !filter.ids->contains(id)) continue;
      if (filter.input_paths && !filter.input_paths->contains(file.input_path)) continue;
      statuses.emplace_hint(statuses.end(), id, media_file_status_build(file, nullptr));
    }
  }),
                       kGetFileStatusesKey);
  if (!files) return fail(std::move(files).error());
  auto jobs = context(api.with_jobs([&](const std::map<std::string, ext::engine::Job>& jobs) {
    // Both tables are ordered by id: the walk moves forward through the jobs instead of searching
    // them for every file.
    if (statuses.empty()) return;
    auto at = jobs.lower_bound(statuses.begin()->first);
    for (auto& [id, status] : statuses) {
      while (at != jobs.end() && at->first < id)
        ++at;
      if (at == jobs.end()) break;
      if (at->first == id) media_file_status_set_job(status, at->second);
    }
  }),
                      kGetFileStatusesKey);
  if (!jobs) return fail(std::move(jobs).error());
  return statuses;
}

Result<std::shared_ptr<const std::string>> StatusesTextCache::shared_text(MediaFilesApi& api,
                                                                          const Write& write) {
  std::lock_guard lock(mutex_);
  const auto before = api.changes();
  if (before && before == written_at_ && text_) return text_;
  auto statuses = mf_api_get_file_statuses(api, {});
  if (!statuses) return fail(std::move(statuses).error());
  auto text = std::make_shared<const std::string>(write(*statuses));
  // A change while the statuses were read may have been seen in part: such a text is answered
  // once but not kept.
  if (before && api.changes() == before) {
    written_at_ = before;
    text_ = text;
  } else {
    written_at_.reset();
  }
  return text;
}

std::shared_ptr<MediaFilesApi> handler_media_files_api(std::weak_ptr<platform::shell::App> app) {
  return std::make_shared<HandlerApi>(std::move(app));
}

}  // namespace tw::features::mf::httpapi
