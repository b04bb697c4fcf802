// Where a feature hands new files to media-file processing: one narrow interface, so that the
// consumers of the context menu, the watch folders and the clipboard can be tested with a
// recording stand-in (recording_hand_over.h) instead of the whole handler.
//
// `media_files_hand_over` is the program's form over a media-file handler the caller holds.
//
//   auto statuses = co_await hand_over->handle_new_files(items, source::WatchDirectories{},
//                                                        NewFilesMode::trigger_if_idle);
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "features/mf/handler.h"
#include "features/mf/input_file.h"
#include "features/mf/media_file_records.h"
#include "features/mf/media_file_source_rules.h"
#include "utils/error.h"

namespace tw::features::mf {

class MediaFilesHandOver {
 public:
  virtual ~MediaFilesHandOver() = default;
  virtual boost::asio::awaitable<Result<std::map<std::string, FileAddStatus>>> handle_new_files(
      std::vector<InputFile> items, MediaFileSource source, NewFilesMode mode) = 0;
};

// `handle_new_files` of `handler`.
std::shared_ptr<MediaFilesHandOver> media_files_hand_over(std::shared_ptr<const Handler> handler);

}  // namespace tw::features::mf
