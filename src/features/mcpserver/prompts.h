// The MCP prompts: three fixed templates that steer a client's model toward the two tools. A
// prompt runs nothing; asked for with its arguments it returns one user message. An argument
// counts only as a JSON string that is not blank once trimmed of Unicode White_Space, and the
// trimmed text goes into the message unchanged (line feeds and backticks included).
//
//   nlohmann::json list = mcp_list_prompts();   // tarnwhistle_simple, _overrides, _advanced_video
//   McpAnswer got = mcp_get_prompt("tarnwhistle_simple", {{"filesRequest", "my PDFs"}});
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "features/mcpserver/handler.h"

namespace tw::features::mcpserver {

nlohmann::json mcp_list_prompts();
// -32602 "Unknown prompt: " and the name for any other name (compared exactly); -32602 for the
// first required argument that is absent.
McpAnswer mcp_get_prompt(std::string_view name, const nlohmann::json& arguments);

// The trimmed text, or -32602 "Prompt argument `name` is required".
std::variant<std::string, RpcError> mcp_prompt_required_argument(const nlohmann::json& arguments,
                                                                 std::string_view name);
std::optional<std::string> mcp_prompt_optional_argument(const nlohmann::json& arguments,
                                                        std::string_view name);

}  // namespace tw::features::mcpserver
