// The last manifest record parsed from the stored text, kept with that text.
//
// Every reader still reads the stored row; only when the text is byte for byte the one the kept
// record came from is the parse skipped, so a refresh is seen by the next read of any reader.
// A full parse of a published manifest (about 120 KB stored) costs about 1.6 ms, the row query
// about 0.2 ms (manifest_read_benchmark.cpp), and readers such as the intake of new files read
// once per file.
//
//   auto record = cache.get(stored_text);   // std::shared_ptr<const RemoteConfigManifest>
#pragma once

#include <memory>
#include <string>

#include "features/remote_config_manifest/manifest.h"
#include "utils/error.h"
#include "utils/last_text_memo.h"

namespace tw::features::remote_config_manifest {

class ParsedManifestCache {
 public:
  // The record read from `text` with the stored copy's rules; a text that does not read is not
  // kept and fails with the reading error.
  Result<std::shared_ptr<const RemoteConfigManifest>> get(const std::string& text) {
    if (auto kept = memo_.find(text)) return kept;
    auto read = wire::read_json<RemoteConfigManifest>(text);
    if (!read) return std::unexpected(std::move(read).error());
    auto record = std::make_shared<const RemoteConfigManifest>(std::move(*read));
    memo_.keep(text, record);
    return record;
  }

 private:
  LastTextMemo<RemoteConfigManifest> memo_;
};

}  // namespace tw::features::remote_config_manifest
