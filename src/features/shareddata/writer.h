// The shared-data writer: the one owner of "tarnwhistle.json" in the local application data
// directory, the document that the program's other processes read the saved presets from.
//
// A `Writer` is a handle: copies share one record of the application handle, the file's absolute
// path, a flag that starts set and the lock under which the document is rewritten. The setup hook
// builds it once and registers it; the saved presets store holds a copy as its `PresetsSync`.
// Building it touches nothing on disk; the document's reading and rewriting come with the
// shared-data feature, and until then a sync rewrites nothing.
//
//   auto writer = TW_TRY(shared_data_writer_new(app));
//   co_await writer.shared_data_sync_presets();
#pragma once

#include "features/shareddata/presets_sync.h"
#include "platform/shell/shell.h"
#include "service/sql/async_once_cell.h"
#include "utils/error.h"

#include <atomic>
#include <memory>
#include <string>

namespace tw::features::shareddata {

inline constexpr char kSharedDataFileName[] = "tarnwhistle.json";
inline constexpr char kFilePathResolveKey[] = "shared-data-file-path-resolve";

class Writer : public PresetsSync {
 public:
  struct Shared {
    Shared(std::weak_ptr<platform::shell::App> app, std::string path)
        : app(std::move(app)), path(std::move(path)) {}
    // Weak: the App owns the writer through its registry.
    std::weak_ptr<platform::shell::App> app;
    std::string path;
    std::atomic<bool> flag{true};
    service::sql::AsyncMutex lock;
  };

  explicit Writer(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

  const Shared& shared() const { return *shared_; }

 private:
  std::shared_ptr<Shared> shared_;
};

// Resolves the file directly in the local application data directory ("shared-data-file-path-
// resolve" over the resolver's error); neither reads nor creates it.
Result<Writer> shared_data_writer_new(platform::shell::App& app);

}  // namespace tw::features::shareddata
