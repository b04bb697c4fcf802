// The one path check of the automation channels and of the saved watched folders:
// `ensure_path_exists` asks that a path be absolute, exist and be of the expected kind (links
// followed), creating a missing directory with its parents when asked to. Every failure text names
// the path as given, cut as every door cuts a caller's value (`quoted_path`).
//
//   co_await ensure_path_exists(rt, "/watched", PathKind::directory, false);
//   // "Path does not exist: '/watched'"
#pragma once

#include <string>

#include <boost/asio/awaitable.hpp>

#include "lib/runtime/runtime.h"
#include "utils/error.h"

namespace tw::zodovud::path {

enum class PathKind { file, directory };

// "file" or "directory", as the failure texts name the kind.
const char* path_kind_text(PathKind kind);

// The path's first 200 characters in single quotes, then "…(N bytes)" when that was not all.
std::string quoted_path(const std::string& path);

// Fails with "Path is not absolute: '{path}'" (not beginning with "/"), "Path does not exist:
// '{path}'" (a failing existence check counts as missing), "Couldn't create dir: '{path}', error:
// {error}" when `create_missing` could not create it with its parents, "Path is not a file:
// '{path}'" or "Path is not a directory: '{path}'" (links followed).
boost::asio::awaitable<Result<void>> ensure_path_exists(runtime::Runtime& rt, std::string path,
                                                        PathKind kind, bool create_missing);

}  // namespace tw::zodovud::path
