// The arguments of the MCP processing tool, from what a client sent to the records the media-file
// side takes. Clients (as a rule AI assistants) are given leeway: a bare path per file, the
// arguments themselves as one file, arrays of paths, settings given once for all files, other
// member names, the HTTP API's tagged forms, bare strings where presets want objects, and mode
// words in any letter case with blanks, hyphens or low lines. The tool's handler runs the stages
// in this order:
//
//   nlohmann::json shaped = mcp_normalize_process_files_arguments(std::move(arguments));
//   auto request = mcp_read_process_files_request(shaped);
//   if (!request)   // a JSON-RPC "invalid params" error, nothing else happens
//     return mcp_process_files_invalid_arguments_message(request.error().message());
//   auto items = mcp_process_files_validate(std::move(request->files));
//   if (!items) return mcp_tool_error_result(items.error().message());
//
// Normalisation works on the free JSON value, whose members sit in ascending byte order of their
// names; reading then goes through the strict kit from that value, so the first problem reported
// is the one of the smallest member name, and a missing input path only after every present
// member was read. Nothing here keeps state between calls, and nothing fails but reading and
// validation.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "features/mcpserver/models/process_files_item.h"
#include "features/mf/api_records.h"
#include "utils/error.h"

namespace tw::features::mcpserver::models {

inline constexpr std::string_view kProcessFilesToolName = "tarnwhistle_process_files";

// Shapes the call's `arguments` (none: an empty object) into an object with a `files` array and
// normalises every file; never fails. An object without any recognised list of files is returned
// as it is, and reading then refuses it with "missing field `files`".
nlohmann::json mcp_normalize_process_files_arguments(
    std::optional<nlohmann::json::object_t> arguments);

// One file entry: a string becomes {"inputFileAbsolutePath": s}, an object gets its alias names,
// tagged forms, quality object and override members normalised, anything else is returned as it
// is (reading reports it).
nlohmann::json mcp_normalize_file_item(nlohmann::json item);

// Reads normalised arguments; the error's message is the JSON reader's text.
tw::Result<ProcessFilesToolRequest> mcp_read_process_files_request(
    const nlohmann::json& normalized);

// The message of the "invalid params" error answered when reading fails.
std::string mcp_process_files_invalid_arguments_message(std::string_view reader_text);

// A mode word as validation compares it: trimmed of Unicode White_Space at both ends, every
// blank, hyphen-minus and low line taken out, ASCII capitals lowered ("Saved Presets",
// " SAVED_PRESETS " and "saved-presets" all give "savedpresets").
std::string mcp_normalize_mode_word(std::string_view word);

// Turns every read file into the record the media-file side takes, in order, with all three
// choices set explicitly. The first file that fails ends the whole call with its message, and no
// record is returned.
tw::Result<std::vector<mf::ProcessFilesRequestItem>> mcp_process_files_validate(
    std::vector<ProcessFilesToolRequestItem> items);

// The tool-call result that reports a rejected call: one text item holding the message,
// `structuredContent` {"error": message} and `isError` true, in the JSON form the MCP layer writes.
nlohmann::json mcp_tool_error_result(std::string_view message);

}  // namespace tw::features::mcpserver::models
