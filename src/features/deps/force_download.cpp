/*
 * Installs a list of tools with one task each and gathers their results in a single loop. Control
 * runs from the directory check to a first map with every tool queued, then to the spawned tasks,
 * and last to the join loop, which ends when no task is left. The tasks share the status map, the
 * channel and a read-only validation map. Failures are reported from that loop, one after another,
 * not from the tasks.
 */
#include "features/deps/force_download.h"

#include "features/analytics/report.h"
#include "features/deps/download_dependency.h"
#include "lib/runtime/join_set.h"
#include "zodovud/path/fs.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <boost/asio/this_coro.hpp>

#include <limits>
#include <map>
#include <memory>
#include <set>

namespace tw::features::deps {
namespace asio = boost::asio;

namespace {

struct TaskOutput {
  std::string name;
  std::uint64_t index = 0;
  Result<void> outcome;
};

asio::awaitable<void> send_snapshot(Sender<DownloaderStatusMap>& sender,
                                    const SharedStatusMap& statuses) {
  // A receiver that is gone drops the map; the work goes on.
  (void)co_await sender.async_send(deps_downloader_statuses_snapshot(statuses));
}

struct TaskInputs {
  Downloader downloader;
  std::string dependencies_directory;
  Sender<DownloaderStatusMap> sender;
  SharedStatusMap statuses;
  ExecutableDependency dependency;
  std::shared_ptr<const ValidationStatusMap> validated;
  std::uint64_t index = 0;
};

asio::awaitable<TaskOutput> deps_downloader_download_task(TaskInputs in) {
  // Copied, because the dependency is moved into the request below while the name is still needed
  // for the output. The provider can stay a reference: the downloader that holds it lives in this
  // coroutine's own parameter and is not moved from.
  const std::string name = in.dependency.name;
  const Provider& provider = in.downloader.provider();
  if (co_await deps_downloader_is_dependency_valid(provider, *in.validated, in.dependency)) {
    deps_downloader_set_status(in.statuses, name, status::Success{});
    co_await send_snapshot(in.sender, in.statuses);
    co_return TaskOutput{name, in.index, Result<void>{}};
  }
  DependencyDownload request{std::move(in.dependencies_directory),
                             provider,
                             {provider.runtime(), in.downloader.http(), in.downloader.limits()},
                             in.sender,
                             in.statuses,
                             std::move(in.dependency),
                             provider.config().download_retries,
                             provider.config().unzip_retries};
  auto outcome = co_await deps_downloader_download_dependency(std::move(request));
  co_return TaskOutput{name, in.index, std::move(outcome)};
}

}  // namespace

// `failure` is a reference held across a suspension, so the caller must keep the error alive until
// this coroutine has finished; awaiting it at once, as the join loop does, is enough.
asio::awaitable<void> deps_downloader_report_force_download_single_error(
    Sender<DownloaderStatusMap> sender, SharedStatusMap statuses, std::string name,
    const Error& failure, std::uint64_t index, std::uint64_t executables_count) {
  deps_downloader_set_status(
      statuses, name,
      status::Error{"deps-downloader-force-download-single-error",
                    fmt::format("name={} index={} error={}", name, index, failure.debug_text())});
  co_await send_snapshot(sender, statuses);
  analytics::report_non_fatal_error(
      "downloader-force-download-single-error", failure,
      nlohmann::json{
          {"dependency", name}, {"index", index}, {"executables_count", executables_count}});
}

asio::awaitable<Result<DownloaderStatusMap>> deps_downloader_force_download(
    Downloader downloader, std::vector<ExecutableDependency> dependencies,
    ValidationStatusMap validated, Sender<DownloaderStatusMap> sender) {
  constexpr char kKey[] = "deps-downloader-force-download";
  runtime::Runtime* rt = downloader.provider().runtime();
  // Errors from here to the directory's creation return before any map is sent: the receiver sees
  // no status for them, and no report is made per tool.
  if (!rt) co_return fail(Error("deps-provider-runtime-missing").context(kKey));
  TW_CO_ASSIGN_OR_RETURN(auto directory,
                         deps_provider_dependencies_directory(downloader.provider()), kKey);
  TW_CO_ASSIGN_OR_RETURN(auto exists, co_await zodovud::path::fs_exists(*rt, directory), kKey);
  if (!exists)
    TW_CO_RETURN_IF_ERROR(co_await zodovud::path::fs_create_dir_all(*rt, directory), kKey);

  SharedStatusMap statuses;
  // All entries are set before the one send, so the first map the receiver gets already names
  // every tool.
  for (const auto& d : dependencies)
    deps_downloader_set_status(statuses, d.name, status::Queued{});
  co_await send_snapshot(sender, statuses);

  // One const map serves all tasks: they read it side by side without a lock, and it lives until
  // the last holder lets go.
  auto shared_validated = std::make_shared<const ValidationStatusMap>(std::move(validated));
  runtime::JoinSet<TaskOutput> tasks(co_await asio::this_coro::executor);
  // Maps a task's id to its index and name. A task that itself ends in an error yields no
  // `TaskOutput`, so this is the only way to tell which tool it was working on.
  std::map<std::uint64_t, std::pair<std::uint64_t, std::string>> table;
  std::set<std::string> started;
  // With the list a, b, a, tasks start for indexes 0 and 1 and index 2 is skipped; reports still
  // give 3 as the count, while the answer has 2 entries.
  for (std::uint64_t index = 0; index < dependencies.size(); ++index) {
    const auto& d = dependencies[index];
    // Two tasks of one name would unpack into one directory and one archive.
    if (!started.insert(d.name).second) continue;
    TaskInputs inputs{downloader, directory, sender, statuses, d, shared_validated, index};
    auto task = deps_downloader_download_task(std::move(inputs));
    table.emplace(tasks.spawn(std::move(task)), std::pair(index, d.name));
  }

  std::optional<Error> first;
  while (auto done = co_await tasks.join_next()) {
    auto entry = table.find(done->id);
    std::string name = "unknown";
    // The largest value can't be a real index, so together with "unknown" it marks a task that the
    // table does not hold.
    std::uint64_t index = std::numeric_limits<std::uint64_t>::max();
    if (entry != table.end()) {
      index = entry->second.first;
      name = entry->second.second;
      table.erase(entry);
    }
    std::optional<Error> failure;
    // Failures come on two levels: the outer result is the task's own end, and its error is
    // wrapped with name and index; the inner one is the installation's outcome, and its error is
    // kept as it is.
    if (!done->value) {
      failure = Error(fmt::format("deps-downloader-parallel-task-error name={} index={} error={}",
                                  name, index, done->value.error().message()));
    } else if (!done->value->outcome) {
      name = done->value->name;
      index = done->value->index;
      failure = done->value->outcome.error();
    }
    if (!failure) continue;
    co_await deps_downloader_report_force_download_single_error(sender, statuses, name, *failure,
                                                                index, dependencies.size());
    // Moved only after the report, which still reads it. The loop goes on after a failure, so the
    // other tools finish and later failures are reported too, though not returned.
    if (!first) first = std::move(failure);
  }
  if (first) co_return fail(std::move(*first));
  DownloaderStatusMap answer;
  for (const auto& d : dependencies)
    answer.insert_or_assign(d.name, status::Success{});
  co_return answer;
}

}  // namespace tw::features::deps
