// The predefined presets: the presets object per media type that the remote configuration
// manifest carries, against which every saved or submitted presets object is completed.
//
// The service is a copy of the manifest store and nothing else. Every call reads the stored
// manifest afresh through the manifest's accessors, so a refreshed manifest is seen by the next
// call; nothing of the presets is kept here.
//
//   predefinedpresets::storage::Storage predefined(manifest_store);
//   auto gif = co_await predefined_presets_get(predefined, MediaType::gif);  // any JSON value
#pragma once

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "features/common/media_type.h"
#include "features/remote_config_manifest/storage.h"
#include "utils/error.h"

namespace tw::features::predefinedpresets {

inline constexpr char kGetPresetsKey[] = "predefined-presets-storage-get-presets";

namespace storage {

class Storage {
 public:
  explicit Storage(remote_config_manifest::storage::Storage manifest)
      : manifest_(std::move(manifest)) {}
  const remote_config_manifest::storage::Storage& manifest() const { return manifest_; }

 private:
  remote_config_manifest::storage::Storage manifest_;
};

}  // namespace storage

// The manifest's predefined presets of `media_type` as stored; a failed manifest read comes back
// under "predefined-presets-storage-get-presets".
boost::asio::awaitable<Result<nlohmann::json>> predefined_presets_get(storage::Storage storage,
                                                                      common::MediaType media_type);

}  // namespace tw::features::predefinedpresets
