// The MCP resources: the guide (Markdown), the tracked files' statuses, one file's status by id,
// and the selected saved preset of each media type (JSON), all read afresh on every request. URIs
// are compared byte for byte, never decoded; the JSON texts are indented by two blanks and carry
// no line feed at the end.
//
//   McpAnswer files = co_await mcp_read_resource(app, services, "tarnwhistle://files");
//   std::string guide = mcp_guide_text(services);
#pragma once

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "features/common/media_type.h"
#include "features/mcpserver/handler.h"
#include "platform/shell/app.h"

namespace tw::features::mcpserver {

inline constexpr char kReadFilesErrorKey[] = "mcp-read-files-error";
inline constexpr char kReadFileStatusErrorKey[] = "mcp-read-file-status-error";
inline constexpr char kReadSavedPresetsErrorKey[] = "mcp-read-saved-presets-error";
inline constexpr char kSavedPresetsUnavailable[] = "media-presets-storage-unavailable";

nlohmann::json mcp_list_resources();
nlohmann::json mcp_list_resource_templates();

// -32002 "Unknown resource URI: " and the URI for one that names nothing.
boost::asio::awaitable<McpAnswer> mcp_read_resource(std::shared_ptr<platform::shell::App> app,
                                                    McpServices services, std::string uri);
boost::asio::awaitable<McpAnswer> mcp_read_saved_presets_resource(
    std::shared_ptr<platform::shell::App> app, std::string uri, common::MediaType media_type);

// Names the running server's endpoint, "http://127.0.0.1:0/mcp" while none runs; never fails.
std::string mcp_guide_text(const McpServices& services);

}  // namespace tw::features::mcpserver
