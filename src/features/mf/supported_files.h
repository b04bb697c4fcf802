// Which handed-in paths the program can process: each file whose extension the manifest's
// media-type mapping knows, and the media files found inside handed-in folders down to the user's
// drop-directory depth. Nothing reads a file's contents; a file is supported by its extension
// alone, so hidden, temporary and empty files pass like any other.
//
// Links are never followed into folders: a link to a regular file is taken under the link's own
// path, a link to anything else is skipped. A path that does not exist (ENOENT or ENOTDIR) is
// skipped; any other failure to read a path or a folder fails the whole batch.
//
//   auto files = co_await supported_files_filter(handler, std::move(items), source::MainWindow{});
//   auto type = media_type_from_path("/in/movie.MP4", mapping);   // MediaType::video
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "features/common/media_file_source.h"
#include "features/common/media_type.h"
#include "features/mf/handler.h"
#include "features/mf/input_file.h"
#include "features/remote_config_manifest/media_types_config.h"
#include "features/usersettings/storage.h"
#include "lib/runtime/runtime.h"
#include "utils/error.h"

namespace tw::features::mf {

inline constexpr char kSupportedFilesFilterKey[] = "handle-new-files-supported-files-filter";

using MediaTypeSet = std::set<common::MediaType>;

enum class PathKind { file, directory, skip };

// Runs on the caller's thread (a blocking one): the path's own metadata, then for a link its
// target's. "supported-files-metadata-error path={}" or "supported-files-symlink-target-error
// path={}" over the OS error.
Result<PathKind> supported_files_classify_path(const std::string& path);

// The lower-cased extension of the file name looked up in the mapping; none without a file name
// or without that key.
std::optional<common::MediaType> media_type_from_path(
    std::string_view path, const remote_config_manifest::MediaTypesMapping& mapping);

// The supported files among `paths`, folders expanded, in the order found: a folder's entries in
// listing order before the contents of its sub-folders, the sub-folders taken last-listed first.
// The drop-directory media types apply only inside folders; `restriction` applies everywhere.
// Without a stored manifest nothing is supported. The first failure ends the walk.
boost::asio::awaitable<Result<std::vector<std::string>>> supported_files_read_dir(
    usersettings::storage::Storage storage, runtime::Runtime& rt, std::vector<std::string> paths,
    std::optional<MediaTypeSet> restriction);

// The handed-in item a found path belongs to: the item of exactly that path, otherwise a copy of
// the item of the deepest handed-in folder containing it (the longest path text; the later of
// equal ones) with the found path. None when no handed-in path contains it.
std::optional<InputFile> supported_files_match_input(const std::string& path,
                                                     const std::vector<InputFile>& items);

// The items whose paths are supported files, folders expanded; a file found twice is listed
// twice. Watch-folder and clipboard batches drop the outputs the current jobs are about to
// write. Fails with kSupportedFilesFilterKey over the walk's failure.
boost::asio::awaitable<Result<std::vector<InputFile>>> supported_files_filter(
    const Handler& handler, std::vector<InputFile> files, common::MediaFileSource source);

}  // namespace tw::features::mf
