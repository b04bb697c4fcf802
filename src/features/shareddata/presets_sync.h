// What the saved presets ask of the shared-data document: a rewrite after the saved list or the
// manifest's presets changed. The document is rebuilt from the saved list as stored at the moment
// of the call and from the manifest, and replaced atomically.
//
// `shared_data_sync_presets` has no result and never fails: whatever goes wrong is reported
// inside and never reaches the caller, who awaits it only so that what it answers comes after the
// rewrite. This base class rewrites nothing; the document's writer derives from it.
//
//   std::shared_ptr<PresetsSync> sync = std::make_shared<PresetsSync>();
//   co_await sync->shared_data_sync_presets();
#pragma once

#include <boost/asio/awaitable.hpp>

namespace tw::features::shareddata {

class PresetsSync {
 public:
  virtual ~PresetsSync() = default;
  virtual boost::asio::awaitable<void> shared_data_sync_presets() { co_return; }
};

}  // namespace tw::features::shareddata
