// Automation submissions (the HTTP API's POST "/v1/files" and the MCP tool that processes files)
// turned into the handler's input files: `mf_api_process_files` checks every item's input path
// (absolute, an existing regular file), creates a missing custom output directory, and maps the
// item's choices onto the file's own settings, leaving unset each choice that defers to the saved
// presets. The first bad item fails the whole submission, so nothing of it reaches the intake;
// directories created for earlier items stay. It reads and writes no handler state and takes no
// lock, so a channel runs it before `handle_new_files`.
//
// `ensure_path_exists` is the one path check of the automation channels and of the saved watched
// folders. Every failure text names the path exactly as given.
//
//   auto inputs = co_await mf_api_process_files(rt, request.files);
//   if (!inputs) co_return bad_request(inputs.error().message());   // "Path is not absolute: 'a'"
//   co_await ensure_path_exists(rt, "/watched", PathKind::directory, false);
#pragma once

#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "features/mf/api_records.h"
#include "features/mf/input_file.h"
#include "lib/runtime/runtime.h"
#include "utils/error.h"

namespace tw::features::mf::api {

enum class PathKind { file, directory };

// Fails with "Path is not absolute: '{path}'" (not beginning with "/"), "Path does not exist:
// '{path}'" (a failing existence check counts as missing), "Couldn't create dir: '{path}', error:
// {error}" when `create_missing` could not create it with its parents, "Path is not a file:
// '{path}'" or "Path is not a directory: '{path}'" (links followed).
boost::asio::awaitable<Result<void>> ensure_path_exists(runtime::Runtime& rt, std::string path,
                                                        PathKind kind, bool create_missing);

// One input per item, in item order, or the first failing check; the failure's message is the
// text the channel answers.
boost::asio::awaitable<Result<std::vector<InputFile>>> mf_api_process_files(
    runtime::Runtime& rt, std::vector<ProcessFilesRequestItem> items);

}  // namespace tw::features::mf::api
