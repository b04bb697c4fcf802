#include "features/mf/httpapi/media_files_api.h"

#include "features/ext/engine/job_table.h"
#include "features/mf/api/process_files.h"
#include "features/mf/intake/intake.h"
#include "features/mf/media_files_status.h"
#include "platform/shell/app.h"

namespace tw::features::mf::httpapi {

namespace {

class HandlerApi final : public MediaFilesApi {
 public:
  explicit HandlerApi(std::weak_ptr<platform::shell::App> app) : app_(std::move(app)) {}

  Result<std::map<std::string, MediaFile>> tracked_files() override {
    auto handler = find();
    if (!handler) return fail(kHandlerUnavailableKey);
    return media_files_handler_get_files(*handler);
  }
  Result<std::map<std::string, ext::engine::Job>> jobs() override {
    auto handler = find();
    if (!handler) return fail(kHandlerUnavailableKey);
    return ext::engine::engine_jobs_get_raw(handler->executor);
  }
  boost::asio::awaitable<std::expected<std::vector<InputFile>, std::string>> process_files(
      std::vector<ProcessFilesRequestItem> items) override {
    auto handler = find();
    if (!handler) co_return std::unexpected(std::string(kHandlerUnavailableKey));
    auto inputs = co_await api::mf_api_process_files(*handler->runtime, std::move(items));
    if (!inputs) co_return std::unexpected(inputs.error().message());
    co_return std::move(*inputs);
  }
  boost::asio::awaitable<Result<std::map<std::string, FileAddStatus>>> handle_new_files(
      std::vector<InputFile> inputs, MediaFileSource source) override {
    auto handler = find();
    if (!handler) co_return fail(kHandlerUnavailableKey);
    co_return co_await mf::handle_new_files(*handler, std::move(inputs), std::move(source),
                                            NewFilesMode::trigger_if_idle);
  }

 private:
  std::shared_ptr<Handler> find() const {
    auto app = app_.lock();
    return app ? app->try_state<Handler>() : nullptr;
  }

  std::weak_ptr<platform::shell::App> app_;
};

}  // namespace

Result<std::map<std::string, FileStatus>> mf_api_get_file_statuses(MediaFilesApi& api,
                                                                   const FileStatusFilter& filter) {
  auto files = context(api.tracked_files(), kGetFileStatusesKey);
  if (!files) return fail(std::move(files).error());
  auto jobs = context(api.jobs(), kGetFileStatusesKey);
  if (!jobs) return fail(std::move(jobs).error());
  std::map<std::string, FileStatus> statuses;
  for (const auto& [id, file] : *files) {
    if (filter.ids && !filter.ids->contains(id)) continue;
    if (filter.input_paths && !filter.input_paths->contains(file.input_path)) continue;
    const auto job = jobs->find(id);
    statuses.emplace_hint(
        statuses.end(), id,
        media_file_status_build(file, job == jobs->end() ? nullptr : &job->second));
  }
  return statuses;
}

std::shared_ptr<MediaFilesApi> handler_media_files_api(std::weak_ptr<platform::shell::App> app) {
  return std::make_shared<HandlerApi>(std::move(app));
}

}  // namespace tw::features::mf::httpapi
