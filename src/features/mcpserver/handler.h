// `McpServerHandler`: answers every MCP request of one session, the `initialize` request included.
// It looks at the method alone; the transport (transport.h) does the JSON-RPC framing and calls
// it once per client request. The handler keeps nothing between calls but what the session gives
// it: the client-information record that the first `initialize` writes. The tools (tools.h),
// prompts (prompts.h) and resources (resources.h) reach the program through the application and
// the `McpServices` it is built with.
//
// Failures of a service behind a tool or resource go to the non-fatal error report under a fixed
// key (`mcp_report_non_fatal_error`); `mcp_internal_error` reports and answers -32603 with the key
// alone, so the client never sees the error's own text.
//
//   McpServerHandler handler(app, "1.4.0", {});   // over the application's media-file handler
//   McpSession session;
//   McpAnswer a = co_await handler.handle_request({"ping", Json::object()}, session);
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "platform/shell/app.h"
#include "utils/error.h"

namespace tw::features::mf::httpapi {
class MediaFilesApi;
class StatusesTextCache;
}  // namespace tw::features::mf::httpapi

namespace tw::features::mcpserver {

inline constexpr std::int32_t kMethodNotFound = -32601;
inline constexpr std::int32_t kInvalidParams = -32602;
inline constexpr std::int32_t kInternalError = -32603;
inline constexpr std::int32_t kResourceNotFound = -32002;

// The revision the server speaks, and the earlier ones it answers in their own terms.
inline constexpr std::string_view kLatestProtocolVersion = "2025-11-25";
bool is_supported_protocol_version(std::string_view version);
// The version `initialize` answers: the client's when supported, else the latest.
std::string negotiate_protocol_version(const nlohmann::json& params);

// The text `initialize` gives AI assistants; one line.
extern const std::string_view kServerInstructions;

// The JSON-RPC error object; `data` is written only when set.
struct RpcError {
  std::int32_t code = 0;
  std::string message;
  std::optional<nlohmann::json> data;
  nlohmann::json to_json() const;
};

// A result object already written as JSON text: the large answers (file statuses) are written
// straight from their records rather than built as a value first. A text that a cache keeps
// comes as `shared` instead of `json`, and the transport sends it from there.
struct McpResultText {
  std::string json;
  std::shared_ptr<const std::string> shared;
};

// A result object or an error.
using McpAnswer = std::variant<nlohmann::json, McpResultText, RpcError>;

// The JSON-RPC response to the request `id` as the transport sends it. A text answer's buffer
// becomes the response's (a list of thousands of files is not copied once more).
std::string mcp_response_text(const nlohmann::json& id, McpAnswer answer);
// What that response puts before a result written as text, and after it.
std::string mcp_response_head(const nlohmann::json& id);
inline constexpr std::string_view kMcpResponseTail = "}";

// What the handler reaches of the program beside the application's registered state.
struct McpServices {
  // The media-file handler's operations; none: the application's handler.
  std::shared_ptr<mf::httpapi::MediaFilesApi> media_files;
  // The running server's MCP endpoint ("http://127.0.0.1:{port}/mcp"); none, or a failure, while
  // no server runs.
  std::function<Result<std::string>()> mcp_endpoint;
  // The files resource's last text, shared by every copy of these services; none: the server
  // handler makes one.
  std::shared_ptr<mf::httpapi::StatusesTextCache> files_text;
};

struct McpRequest {
  std::string method;
  nlohmann::json params;  // an object, or null when the request carries none
};

// What one session keeps for its handler: the client information of its first `initialize`.
class McpSession {
 public:
  // Stores `info` unless a record is there already; true when it was stored.
  bool set_client_info_once(nlohmann::json info);
  std::optional<nlohmann::json> client_info() const;

 private:
  mutable std::mutex mutex_;
  std::optional<nlohmann::json> client_info_;
};

class McpServerHandler {
 public:
  // `version`: the program's version for `serverInfo` ("0.0.0" when empty).
  McpServerHandler(std::weak_ptr<platform::shell::App> app, std::string version,
                   McpServices services = {});

  boost::asio::awaitable<McpAnswer> handle_request(McpRequest request, McpSession& session) const;

  // The `initialize` result, built afresh.
  nlohmann::json server_info(const nlohmann::json& params) const;

 private:
  boost::asio::awaitable<McpAnswer> call_tool(const nlohmann::json& params) const;

  std::weak_ptr<platform::shell::App> app_;
  std::string version_;
  McpServices services_;
};

// Hands the non-fatal error under `key` with `properties` to the report; returns at once.
void mcp_report_non_fatal_error(std::string_view key, const Error& error,
                                nlohmann::json properties);
// Reports under `key` with no properties and answers -32603 with the key as the whole message.
RpcError mcp_internal_error(std::string_view key, const Error& error);

}  // namespace tw::features::mcpserver
