// The MCP tools. `tarnwhistle_process_files` hands local files to the media-file handler with the
// MCP server as their source and answers once the handler has taken them in, with what became of
// each path; `tarnwhistle_list_files` lists the tracked files with their statuses, and is how a
// client follows the work. Rejected files come back as a tool result with `isError` true, failed
// services as -32603 with a fixed key (reported, handler.h), unreadable arguments as -32602.
//
// The answers are written straight from their records, with every object's members in ascending
// byte order of their names, as a JSON value is written.
//
//   McpAnswer listed = mcp_list_files_call(api, {{"ids", {"file_1"}}});
//   McpAnswer added = co_await mcp_process_files_call(app, api, arguments);
#pragma once

#include <boost/asio/awaitable.hpp>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "features/mcpserver/handler.h"
#include "features/mf/media_file_records.h"
#include "utils/wire/wire.h"

namespace tw::features::mcpserver {

inline constexpr std::string_view kListFilesToolName = "tarnwhistle_list_files";

inline constexpr char kListFilesErrorKey[] = "mcp-list-files-error";
inline constexpr char kProcessFilesValidationErrorKey[] = "mcp-process-files-validation-error";
inline constexpr char kProcessFilesHandleErrorKey[] = "mcp-process-files-handle-error";
inline constexpr char kProcessFilesStatusesErrorKey[] = "mcp-process-files-statuses-error";

// The list-files arguments once the alias names are moved: each list keeps only the files named in
// it.
struct ListFilesRequest {
  std::optional<std::vector<std::string>> ids;
  std::optional<std::vector<std::string>> input_paths;
};

constexpr auto wire_description(wire::For<ListFilesRequest>) {
  using namespace wire;
  return record("ListFilesRequest", field("ids", &ListFilesRequest::ids),
                field("inputPaths", &ListFilesRequest::input_paths));
}

// What became of one requested path.
struct ProcessFilesToolResponseItem {
  std::string input_file_absolute_path;  // as the request gave it
  mf::FileAddStatus add_status;
  std::optional<std::string> file_id;          // none when skipped
  std::optional<mf::FileStatus> current_file;  // none without an id or a status for it
  bool operator==(const ProcessFilesToolResponseItem&) const = default;
};

// The two tool records, built afresh.
nlohmann::json mcp_list_tools();

// `arguments`: the call's object; null when the call has none.
McpAnswer mcp_list_files_call(mf::httpapi::MediaFilesApi& api, nlohmann::json arguments);
// `app` gives the pop-over setting and the pop-over; without it no pop-over is shown.
boost::asio::awaitable<McpAnswer> mcp_process_files_call(
    std::shared_ptr<platform::shell::App> app, std::shared_ptr<mf::httpapi::MediaFilesApi> api,
    nlohmann::json arguments);

// One item per requested path that has an add status, in request order, repeats kept.
std::vector<ProcessFilesToolResponseItem> mcp_process_files_response_items(
    const std::vector<std::string>& paths, const std::map<std::string, mf::FileAddStatus>& added,
    const std::map<std::string, mf::FileStatus>& statuses);

// One status in its record form (members in declaration order), as the resources write it.
void write_file_status_json(const mf::FileStatus& status, wire::Writer& w);

}  // namespace tw::features::mcpserver
