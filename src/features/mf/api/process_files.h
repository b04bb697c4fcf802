// Automation submissions (the HTTP API's POST "/v1/files" and the MCP tool that processes files)
// turned into the handler's input files: `mf_api_process_files` checks every item's input path
// (absolute, an existing regular file), creates a missing custom output directory, and maps the
// item's choices onto the file's own settings, leaving unset each choice that defers to the saved
// presets. The first bad item fails the whole submission, so nothing of it reaches the intake;
// directories created for earlier items stay. It reads and writes no handler state and takes no
// lock, so a channel runs it before `handle_new_files`.
//
// Every path is checked as `zodovud::path::ensure_path_exists` checks one; every failure text
// names the path exactly as given.
//
//   auto inputs = co_await mf_api_process_files(rt, request.files);
//   if (!inputs) co_return bad_request(inputs.error().message());   // "Path is not absolute: 'a'"
#pragma once

#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "features/mf/api_records.h"
#include "features/mf/input_file.h"
#include "lib/runtime/runtime.h"
#include "utils/error.h"

namespace tw::features::mf::api {

// One input per item, in item order, or the first failing check; the failure's message is the
// text the channel answers.
boost::asio::awaitable<Result<std::vector<InputFile>>> mf_api_process_files(
    runtime::Runtime& rt, std::vector<ProcessFilesRequestItem> items);

}  // namespace tw::features::mf::api
