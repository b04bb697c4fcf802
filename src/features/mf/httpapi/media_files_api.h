// What the automation channels (the HTTP API's routes, the MCP tools) reach of the media-file
// handler, behind one narrow interface: the tracked files and the engine's job table, beside the
// intake that every door hands its files through. `handler_media_files_api` is the program's form
// over `mf::Handler`; the tests' form (test_support.h) keeps its own files and can be told to
// fail, which the real operations do only on faults that cannot be caused from outside.
//
// `mf_api_get_file_statuses` builds the `FileStatus` of every tracked file the filter names: the
// file's part under the files' lock, then the job's part under the jobs' lock, never both at once.
// Only what a status holds is copied, not whole records.
//
//   auto api = handler_media_files_api(app);
//   auto statuses = mf_api_get_file_statuses(*api, {});   // every file, keyed by id
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "features/ext/engine/job_records.h"
#include "features/mf/api_records.h"
#include "features/mf/handler.h"
#include "features/mf/input_file.h"
#include "features/mf/intake/door.h"
#include "features/mf/media_file_records.h"
#include "utils/error.h"

namespace tw::platform::shell {
class App;
}

namespace tw::features::mf::httpapi {

inline constexpr char kGetFileStatusesKey[] = "mf-api-get-file-statuses";

class MediaFilesApi : public Intake {
 public:
  // Calls `visit` with the tracked files by id under the lock they are kept under (that of
  // `media_files_handler_get_files`); `visit` takes no other lock and calls no operation.
  virtual Result<void> with_tracked_files(
      const std::function<void(const std::map<std::string, MediaFile>&)>& visit) = 0;
  // The same for the engine's jobs by id (`engine_jobs_get_raw`); a file's job has the file's id.
  virtual Result<void> with_jobs(
      const std::function<void(const std::map<std::string, ext::engine::Job>&)>& visit) = 0;
  // A count that grows with every change of the tracked files or the jobs, or none when this
  // form cannot tell: then every answer is built afresh.
  virtual std::optional<std::uint64_t> changes() { return std::nullopt; }
};

// Which statuses `mf_api_get_file_statuses` keeps: a set left out keeps every file.
struct FileStatusFilter {
  std::optional<std::set<std::string>> ids;
  std::optional<std::set<std::string>> input_paths;
};

// File id -> status of the files the filter keeps; "mf-api-get-file-statuses" over a failed copy.
Result<std::map<std::string, FileStatus>> mf_api_get_file_statuses(MediaFilesApi& api,
                                                                   const FileStatusFilter& filter);

// The text a door answers with for every tracked file's status, written again only when a file
// or a job has changed since it was written last. A list of thousands that nothing changed then
// costs nothing to answer again: the text is shared, not copied.
//
//   auto text = cache.shared_text(*api, [](const auto& statuses) { return write(statuses); });
class StatusesTextCache {
 public:
  using Write = std::function<std::string(const std::map<std::string, FileStatus>&)>;
  // The text itself: nothing is copied, and it stays whole after a change has the cache write
  // another.
  Result<std::shared_ptr<const std::string>> shared_text(MediaFilesApi& api, const Write& write);

 private:
  std::mutex mutex_;
  std::optional<std::uint64_t> written_at_;
  std::shared_ptr<const std::string> text_;
};

// The program's form: the application's `mf::Handler`, looked up at each call (its intake is
// `app_intake`); "media-files-handler-unavailable" while none is registered.
std::shared_ptr<MediaFilesApi> handler_media_files_api(std::weak_ptr<platform::shell::App> app);

}  // namespace tw::features::mf::httpapi
