/*
 * Gathers three inputs, turns them into one document and replaces a file with it only when the
 * bytes differ. Control runs downwards: shared_data_sync_presets reads the inputs, sync_presets
 * builds the bytes, write_if_changed compares them under the lock, and write_atomically hands the
 * replacement to a blocking thread. Errors travel back up the same path, gaining a context text on
 * the way, until sync_presets reports them, so neither sync method returns a failure to its
 * caller. The coroutines keep their own reference to the shared record, since the handle they were
 * called on may be gone after a suspension.
 */
#include "features/shareddata/writer.h"

#include <fmt/format.h>

#include <cerrno>
#include <filesystem>

#include <fcntl.h>
#include <unistd.h>

#include "features/analytics/report.h"
#include "features/mediapresets/preset_rows.h"
#include "features/mediapresets/storage.h"
#include "features/remote_config_manifest/manifest_store.h"
#include "features/remote_config_manifest/storage.h"
#include "platform/shell/path_resolver.h"
#include "utils/random.h"
#include "zodovud/path/fs.h"

namespace tw::features::shareddata {
namespace shell = platform::shell;
namespace fspath = zodovud::path;
namespace manifest = remote_config_manifest;

namespace {

// The temporary file of one replacement: closed and removed on every way out but a rename.
struct TemporaryFile {
  // 0 is a valid descriptor, so -1 stands for "no file" and the destructor tests for >= 0.
  int fd = -1;
  std::string path;
  TemporaryFile() = default;
  // A copy would close the same descriptor and unlink the same path a second time.
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() {
    if (fd >= 0) ::close(fd);
    if (!path.empty()) ::unlink(path.c_str());
  }
};

// A taken name draws again: the file is only ever created new, never opened.
Result<void> create_temporary(const std::string& dir, TemporaryFile& tmp) {
  for (std::size_t attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
    // The name lies in the target's own folder because rename cannot move a file across file
    // systems.
    std::string name = (std::filesystem::path(dir) / (".tmp" + random_alphanumeric(6))).string();
    // An injected error takes the place of the open call but is judged like a real one: EEXIST
    // draws again, anything else ends the attempt.
    int err = fspath::blocking::injected_fault("create", name);
    if (err == 0) {
      // The mode is narrowed by the process's umask, and the rename carries the resulting
      // permissions over to the target.
      const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd >= 0) {
        // Ownership starts only after a successful open, so the destructor cannot unlink a file
        // that someone else created under a drawn name.
        tmp.fd = fd;
        tmp.path = std::move(name);
        return {};
      }
      err = errno;
    }
    if (err != EEXIST) return fail(Error::os(err));
  }
  return fail("too many temporary files exist");
}

Result<void> write_all(const TemporaryFile& tmp, const std::string& bytes) {
  constexpr std::size_t kBlock = 64 * 1024;
  // A write may take fewer bytes than asked, so the loop advances by what was accepted. 150,000
  // bytes go out as 65,536, 65,536 and 18,928 when each write is taken whole; empty input writes
  // nothing.
  for (std::size_t done = 0; done < bytes.size();) {
    if (int err = fspath::blocking::injected_fault("write", tmp.path)) return fail(Error::os(err));
    const ssize_t n = ::write(tmp.fd, bytes.data() + done, std::min(kBlock, bytes.size() - done));
    // An interrupted write accepted nothing, so the same block is tried again from the unchanged
    // offset.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(Error::last_os());
    done += static_cast<std::size_t>(n);
  }
  return {};
}

Result<void> sync_to_disk(const TemporaryFile& tmp) {
  if (int err = fspath::blocking::injected_fault("fsync", tmp.path)) return fail(Error::os(err));
  // The flush must come before the rename; otherwise a crash could leave the target's name on a
  // file whose contents had not reached the disk.
  if (::fsync(tmp.fd) != 0) return fail(Error::last_os());
  return {};
}

Result<void> persist(TemporaryFile& tmp, const std::string& path) {
  int err = fspath::blocking::injected_fault("rename", path);
  if (err == 0 && ::rename(tmp.path.c_str(), path.c_str()) != 0) err = errno;
  if (err != 0) {
    return fail(Error(fmt::format("failed to persist temporary file: {}", Error::os(err).message()))
                    .context("shared-data-file-persist path=" + path));
  }
  // The temporary name no longer exists after the rename. Clearing it keeps the destructor from
  // unlinking a file that has since been given that name; the descriptor is still closed.
  tmp.path.clear();
  return {};
}

// On a blocking thread: the temporary file's whole life.
Result<void> replace_through_temporary(const std::string& dir, const std::string& path,
                                       const std::string& bytes) {
  TemporaryFile tmp;
  TW_TRY(context(create_temporary(dir, tmp), "shared-data-temp-file-create path=" + dir));
  TW_TRY(context(write_all(tmp, bytes), "shared-data-temp-file-write"));
  TW_TRY(context(sync_to_disk(tmp), "shared-data-temp-file-sync"));
  return persist(tmp, path);
}

// The file's bytes, or none when there is no file.
Result<std::optional<std::string>> read_if_present(const std::string& path) {
  auto bytes = fspath::blocking::read_file(path);
  if (bytes) return std::optional<std::string>(std::move(*bytes));
  // Only a missing file counts as "none". Another failure, such as EACCES, stays an error, so a
  // file that cannot be read is not taken for an absent one and replaced.
  if (bytes.error().os_errno() == ENOENT) return std::optional<std::string>();
  return fail(std::move(bytes).error());
}

// Tells a failure of the pool itself from one of the steps: every step's error leaves
// replace_through_temporary with a context added, so its chain holds more than one text.
bool is_bare_pool_failure(const Error& error) {
  return error.chain().size() == 1 && error.message() == fspath::kBackgroundTaskFailed;
}

}  // namespace

Result<Writer> shared_data_writer_new(shell::App& app) {
  auto path =
      shell::resolve_path_to_string(app, kSharedDataFileName, shell::BaseDirectory::kAppLocalData);
  if (!path) return fail(std::move(path).error().context(kFilePathResolveKey));
  // The App must already be owned by a shared_ptr here; otherwise the weak pointer is empty and
  // shared_data_sync_presets returns without doing anything.
  return Writer(std::make_shared<Writer::Shared>(app.weak_from_this(), std::move(*path)));
}

Result<std::string> shared_data_document_bytes(
    const Result<std::vector<ReusablePresetOption>>& reusable_options,
    const Result<nlohmann::json>& presets_options,
    const Result<manifest::MediaTypesMapping>& media_types_mapping) {
  if (!reusable_options) {
    return fail(
        Error(reusable_options.error()).context("shared-data-reusable-presets-options-build"));
  }
  if (!presets_options) {
    return fail(Error(presets_options.error()).context("shared-data-presets-options-build"));
  }
  if (!media_types_mapping) {
    return fail(
        Error(media_types_mapping.error()).context("shared-data-media-types-mapping-build"));
  }
  SharedDataDocument document;
  document.reusable_presets.options = *reusable_options;
  // The options can be read and still not fit the document; that error is passed on without the
  // "shared-data-presets-options-build" text.
  document.presets_options = TW_TRY(shared_presets_options_from(*presets_options));
  document.media_types_mapping = *media_types_mapping;
  return shared_data_document_text(document);
}

boost::asio::awaitable<void> Writer::shared_data_sync_presets() {
  const std::shared_ptr<Shared> shared = shared_;
  std::optional<mediapresets::PresetRows> rows;
  std::optional<manifest::storage::Storage> manifest_store;
  // The strong reference ends with this block, before the first suspension, so a sync under way
  // does not prolong the application's life. Both stores must be registered by now.
  if (auto app = shared->app.lock()) {
    rows.emplace(*app->state<mediapresets::Storage>());
    manifest_store.emplace(*app->state<manifest::storage::Storage>());
  }
  // The application is going: there is no one left to publish to.
  if (!rows) co_return;

  auto items = co_await mediapresets::media_presets_get_items(std::move(*rows));
  Result<std::vector<ReusablePresetOption>> options;
  if (items) {
    options.emplace();
    options->reserve(items->size());
    for (auto& item : *items)
      options->push_back({std::move(item.id), std::move(item.display_name)});
  } else {
    // The failure is kept as a value and the other reads still run; sync_presets decides which
    // error is reported.
    options = fail(std::move(items).error().context("media-presets-shared-data-reusable-options"));
  }
  manifest::storage::Storage for_options = *manifest_store;
  auto presets_options =
      co_await manifest::remote_config_manifest_get_presets_options(std::move(for_options));
  manifest::storage::Storage for_mapping = *manifest_store;
  auto mapping =
      co_await manifest::remote_config_manifest_get_media_types_mapping(std::move(for_mapping));
  co_await Writer(shared).sync_presets(std::move(options), std::move(presets_options),
                                       std::move(mapping));
}

boost::asio::awaitable<void> Writer::sync_presets(
    Result<std::vector<ReusablePresetOption>> reusable_options,
    Result<nlohmann::json> presets_options,
    Result<manifest::MediaTypesMapping> media_types_mapping) const {
  const std::shared_ptr<Shared> shared = shared_;
  auto bytes = shared_data_document_bytes(reusable_options, presets_options, media_types_mapping);
  if (!bytes) {
    analytics::report_non_fatal_error(kSyncErrorKey, bytes.error());
    co_return;
  }
  auto written = co_await Writer(shared).write_if_changed(std::move(*bytes));
  if (!written) analytics::report_non_fatal_error(kSyncErrorKey, written.error());
}

boost::asio::awaitable<Result<void>> Writer::write_if_changed(std::string bytes) const {
  const std::shared_ptr<Shared> shared = shared_;
  // Held until the coroutine ends, so the comparison, the file steps and the update of
  // last_document form one unit for overlapping syncs.
  auto guard = co_await shared->lock.lock();
  // Before the first success last_document is empty and equals no bytes, so the file gets
  // consulted.
  if (shared->last_document == bytes) co_return Result<void>();

  runtime::Runtime& rt = shell::async_runtime();
  const std::string& path = shared->path;
  auto read = [&path] { return read_if_present(path); };
  auto found =
      co_await runtime::run_blocking(rt.blocking_executor(), read, fspath::kBackgroundTaskFailed);
  if (!found)
    co_return fail(std::move(found).error().context("shared-data-file-read path=" + path));
  if (*found && **found == bytes) {
    shared->last_document = std::move(bytes);
    co_return Result<void>();
  }
  auto written = co_await write_atomically(rt, path, bytes);
  // Set only after success; otherwise a retry of the same document would match here and skip the
  // file.
  if (written) shared->last_document = std::move(bytes);
  co_return written;
}

boost::asio::awaitable<Result<void>> write_atomically(runtime::Runtime& rt, const std::string& path,
                                                      const std::string& bytes) {
  const std::filesystem::path target(path);
  if (!target.has_parent_path()) co_return fail("shared-data-file-parent-missing");
  const std::string dir = target.parent_path().string();
  std::string to_create = dir;
  auto created = co_await fspath::fs_create_dir_all(rt, std::move(to_create));
  if (!created)
    co_return fail(std::move(created).error().context("shared-data-parent-create path=" + dir));

  // The captured references stay valid because this coroutine waits for the job and
  // write_if_changed waits for this coroutine.
  auto replace = [&dir, &path, &bytes] { return replace_through_temporary(dir, path, bytes); };
  auto replaced = co_await runtime::run_blocking(rt.blocking_executor(), replace,
                                                 fspath::kBackgroundTaskFailed);
  // A job that never ran made no file; one that threw has had its temporary file removed.
  if (!replaced && is_bare_pool_failure(replaced.error())) {
    replaced.error().context("shared-data-temp-file-create path=" + dir);
  }
  co_return replaced;
}

}  // namespace tw::features::shareddata
