// The shared-data writer: the one owner of "tarnwhistle.json" in the local application data
// directory, the document that the program's other processes read the saved presets from.
//
// A `Writer` is a handle: copies share one record of the application handle, the file's absolute
// path and, behind an asynchronous lock, the bytes last written (or last found in the file equal
// to a new document). The setup hook builds it once and registers it before the saved presets
// store, which holds a copy as its `PresetsSync`. Building it touches nothing on disk.
//
// A sync reads the saved list and the manifest's presets options and media-type mapping from the
// application's registered stores, one after the other, outside the lock; builds the document;
// and under the lock compares it with the bytes last written, then with the file, and replaces
// the file only when both differ. Every failure is reported once under
// "shared-data-sync-presets-data-error" and leaves the previous file and the last bytes as they
// were. Every file step runs on the run time's blocking pool, so a sync never stalls a worker.
//
//   auto writer = TW_TRY(shared_data_writer_new(app));
//   co_await writer.shared_data_sync_presets();
#pragma once

#include "features/remote_config_manifest/media_types_config.h"
#include "features/shareddata/document.h"
#include "features/shareddata/presets_sync.h"
#include "lib/runtime/runtime.h"
#include "platform/shell/shell.h"
#include "service/sql/async_once_cell.h"
#include "utils/error.h"

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tw::features::shareddata {

inline constexpr char kSharedDataFileName[] = "tarnwhistle.json";
inline constexpr char kFilePathResolveKey[] = "shared-data-file-path-resolve";
inline constexpr char kSyncErrorKey[] = "shared-data-sync-presets-data-error";
// How many temporary names a replacement draws before it gives up.
inline constexpr std::size_t kTemporaryNameAttempts = 65536;

class Writer : public PresetsSync {
 public:
  struct Shared {
    Shared(std::weak_ptr<platform::shell::App> app, std::string path)
        : app(std::move(app)), path(std::move(path)) {}
    // Weak: the App owns the writer through its registry.
    std::weak_ptr<platform::shell::App> app;
    std::string path;
    service::sql::AsyncMutex lock;
    // Read and set only while `lock` is held.
    std::optional<std::string> last_document;
  };

  explicit Writer(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

  const Shared& shared() const { return *shared_; }

  boost::asio::awaitable<void> shared_data_sync_presets() override;

  // Builds the document from the three reads (the first failed one, in this order, ends it),
  // writes it when it changed and reports whatever failed.
  boost::asio::awaitable<void> sync_presets(
      Result<std::vector<ReusablePresetOption>> reusable_options,
      Result<nlohmann::json> presets_options,
      Result<remote_config_manifest::MediaTypesMapping> media_types_mapping) const;

  boost::asio::awaitable<Result<void>> write_if_changed(std::string bytes) const;

 private:
  std::shared_ptr<Shared> shared_;
};

// Resolves the file directly in the local application data directory ("shared-data-file-path-
// resolve" over the resolver's error); neither reads nor creates it.
Result<Writer> shared_data_writer_new(platform::shell::App& app);

// The document's bytes from the three reads, or the failure a sync reports.
Result<std::string> shared_data_document_bytes(
    const Result<std::vector<ReusablePresetOption>>& reusable_options,
    const Result<nlohmann::json>& presets_options,
    const Result<remote_config_manifest::MediaTypesMapping>& media_types_mapping);

// Creates the folder, writes `bytes` to a new ".tmp" + six letters and digits file beside the
// target, flushes it to the disk and renames it over `path`; on a failure the temporary file is
// removed and the target is untouched.
boost::asio::awaitable<Result<void>> write_atomically(runtime::Runtime& rt, const std::string& path,
                                                      const std::string& bytes);

}  // namespace tw::features::shareddata
