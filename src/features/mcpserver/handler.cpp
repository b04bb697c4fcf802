/*
 * Turns one MCP request into one answer and writes that answer as JSON-RPC text. `handle_request`
 * compares the method name with the known ones in turn and either answers directly or hands over
 * to the tool, prompt and resource functions, with `call_tool` choosing by tool name. An answer is
 * a JSON value, a result already written as text, or an `RpcError`; `mcp_response_text` puts any
 * of them into the envelope with the request's id. The application is held weakly and locked for
 * the calls that need it, and the constructor fills in services the caller left out.
 */
#include "features/mcpserver/handler.h"

#include <array>
#include <utility>

#include "features/analytics/report.h"
#include "features/mcpserver/models/process_files_arguments.h"
#include "features/mcpserver/prompts.h"
#include "features/mcpserver/resources.h"
#include "features/mcpserver/tools.h"
#include "features/mf/httpapi/media_files_api.h"
#include "utils/debug_text.h"

namespace tw::features::mcpserver {

using Json = nlohmann::json;

// Adjacent literals join with nothing between them, so a piece that ends between words needs its
// trailing space. handler_test.cpp pins the length, the opening and the closing words, so an edit
// here must be matched there.
const std::string_view kServerInstructions =
    "Use Tarnwhistle to compress local files. Call tarnwhistle_process_files with "
    "an arguments object that contains a `files` array of objects, not strings. "
    "Each file object must include `inputFileAbsolutePath`. For common overrides, "
    "prefer flat fields like `quality` and `outputDirectoryAbsolutePath`. For "
    "advanced presets, use actual preset keys like `codec`, `outputFormat`, "
    "`colorProfile`, `imagesFormat`, and `compatibility`, not invented aliases like "
    "`videoCodec`. Every `presets` value must be an object with a `type` field. "
    "Correct: `{\"presets\": {\"codec\": {\"type\": \"x264\"}}}`. Wrong: `{\"presets\": "
    "{\"codec\": \"x264\"}}`. Common built-in preset shapes are `{\"quality\": {\"type\": "
    "\"target_file_size\", \"target_file_size\": 10485760}}`, `{\"audio\": {\"type\": "
    "\"remove\"}}`, `{\"framerate\": {\"type\": \"10\"}}`, `{\"resolution\": {\"type\": "
    "\"0.5x\"}}`, `{\"trim\": {\"type\": \"start-end\", \"start\": \"00:00:00.000\", \"end\": "
    "\"00:00:01.000\"}}`, and `{\"colorProfile\": {\"type\": \"keep\"}}`. If a video "
    "`outputFormat` is audio-only, Tarnwhistle now exports audio-only output from "
    "the video input; a portable request shape is `{\"outputFormat\": {\"type\": "
    "\"custom\", \"fileExtension\": \"m4a\"}}`. Custom preset variants use different "
    "extra field names depending on the key, for example `{\"codec\": {\"type\": "
    "\"custom\", \"codec\": \"libsvtav1\"}}`, `{\"outputFormat\": {\"type\": \"custom\", "
    "\"fileExtension\": \"mkv\"}}`, and `{\"compatibility\": {\"type\": \"custom\", "
    "\"version\": \"1.7\"}}`. For naming, prefer `outputFileNamePattern` when the user "
    "wants template-based naming. If using `outputFileNameCustom`, provide only the "
    "base name without a file extension, for example `report-final-compressed`, not "
    "`report-final-compressed.pdf`, because Tarnwhistle decides the final extension "
    "and would otherwise duplicate it. Then poll tarnwhistle_list_files until "
    "status becomes completed and outputFiles are available.";

namespace {

// Versions match by exact text. The array's size is spelled out, so a new revision needs the count
// raised too.
constexpr std::array<std::string_view, 4> kSupportedVersions = {"2024-11-05", "2025-03-26",
                                                                "2025-06-18", "2025-11-25"};

// The name as sent, cut when it is long.
RpcError method_not_found(const std::string& method) {
  return {kMethodNotFound, excerpt(method), {}};
}

// A string member of an object, or none.
std::optional<std::string> string_member(const Json& object, const char* name) {
  // A member of the wrong type counts as missing: {"protocolVersion": 20250618} holds a number and
  // gives none.
  if (!object.is_object()) return std::nullopt;
  const auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

bool is_supported_protocol_version(std::string_view version) {
  for (auto v : kSupportedVersions)
    if (v == version) return true;
  return false;
}

std::string negotiate_protocol_version(const Json& params) {
  // An absent, mistyped or unknown version is not an error: "1999-01-01" is answered with
  // "2025-11-25".
  if (auto asked = string_member(params, "protocolVersion");
      asked && is_supported_protocol_version(*asked))
    return *asked;
  return std::string(kLatestProtocolVersion);
}

std::string mcp_response_head(const Json& id) {
  // `dump` quotes a string id and leaves a number bare. The members stand in sorted order, the
  // order nlohmann's default object writes, so text results and value results share one layout.
  return R"({"id":)" + id.dump() + R"(,"jsonrpc":"2.0","result":)";
}

std::string mcp_response_text(const Json& id, McpAnswer answer) {
  if (auto* text = std::get_if<McpResultText>(&answer)) {
    const std::string head = mcp_response_head(id);
    const auto copied = [&](const std::string& result) {
      std::string sized;
      sized.reserve(head.size() + result.size() + kMcpResponseTail.size());
      sized += head;
      sized += result;
      sized += kMcpResponseTail;
      return sized;
    };
    // The answers that write text leave room for this envelope, so it goes in place; an id too
    // long for that room, or a text a cache keeps, costs one copy into a buffer of the right
    // size.
    if (text->shared) return copied(*text->shared);
    std::string out = std::move(text->json);
    // For id 7 the head is 33 bytes and the tail 1, so the text needs 34 spare bytes to be wrapped
    // in place.
    if (out.capacity() < out.size() + head.size() + kMcpResponseTail.size()) return copied(out);
    // Shifts the result towards the end of its own buffer; the capacity test above ensures that
    // neither this nor the append reallocates.
    out.insert(0, head);
    out += kMcpResponseTail;
    return out;
  }
  Json message = {{"jsonrpc", "2.0"}, {"id", id}};
  // Text answers have returned by now, so an answer that is not Json must be an `RpcError` and
  // `std::get` cannot throw.
  if (const auto* result = std::get_if<Json>(&answer))
    message["result"] = *result;
  else
    message["error"] = std::get<RpcError>(answer).to_json();
  return message.dump();
}

Json RpcError::to_json() const {
  Json e = {{"code", code}, {"message", message}};
  // Set and null differ: `data` holding a JSON null is still written, as "data": null.
  if (data) e["data"] = *data;
  return e;
}

bool McpSession::set_client_info_once(Json info) {
  // One lock covers both the test and the store, so of two concurrent `initialize` requests
  // exactly one records its client.
  std::lock_guard lock(mutex_);
  if (client_info_) return false;
  client_info_ = std::move(info);
  return true;
}

std::optional<Json> McpSession::client_info() const {
  // The record is copied out under the lock, so the caller can use it without holding the mutex.
  std::lock_guard lock(mutex_);
  return client_info_;
}

McpServerHandler::McpServerHandler(std::weak_ptr<platform::shell::App> app, std::string version,
                                   McpServices services)
    : app_(std::move(app)),
      version_(version.empty() ? "0.0.0" : std::move(version)),
      services_(std::move(services)) {
  // Reads the member `app_`, not the parameter `app`, which has been moved from by this point.
  if (!services_.media_files) services_.media_files = mf::httpapi::handler_media_files_api(app_);
  if (!services_.files_text)
    services_.files_text = std::make_shared<mf::httpapi::StatusesTextCache>();
}

Json McpServerHandler::server_info(const Json& params) const {
  // `Json::object()` writes {} for a capability without options; a plain `Json()` would write
  // null.
  return {
      {"protocolVersion", negotiate_protocol_version(params)},
      {"capabilities",
       {{"prompts", Json::object()}, {"resources", Json::object()}, {"tools", Json::object()}}},
      {"serverInfo", {{"name", "tarnwhistle-mcp"}, {"version", version_}}},
      {"instructions", std::string(kServerInstructions)},
  };
}

// `request` is taken by value and lives in the coroutine, which keeps the references `m` and
// `params` valid across awaits. `session` and the handler itself are only referred to, so the
// caller must keep both until the answer arrives.
boost::asio::awaitable<McpAnswer> McpServerHandler::handle_request(McpRequest request,
                                                                   McpSession& session) const {
  const std::string& m = request.method;
  const Json& params = request.params;
  if (m == "ping") co_return Json::object();
  if (m == "initialize") {
    // Only the three named members are copied, and absent ones are left out. Params that are no
    // object still store an empty record, which counts as the first one.
    Json info = Json::object();
    if (params.is_object()) {
      for (const char* member : {"protocolVersion", "capabilities", "clientInfo"})
        if (auto it = params.find(member); it != params.end()) info[member] = *it;
    }
    // The result is ignored on purpose of the answer: a repeated `initialize` is answered normally
    // while the first record stays.
    session.set_client_info_once(std::move(info));
    co_return server_info(params);
  }
  if (m == "completion/complete") co_return Json{{"completion", {{"values", Json::array()}}}};
  if (m == "tools/list") co_return Json{{"tools", mcp_list_tools()}};
  if (m == "tools/call") co_return co_await call_tool(params);
  if (m == "prompts/list") co_return Json{{"prompts", mcp_list_prompts()}};
  if (m == "prompts/get") {
    // `value` throws on anything but an object, null params included, hence the test first;
    // missing arguments become null.
    const Json arguments = params.is_object() ? params.value("arguments", Json()) : Json();
    co_return mcp_get_prompt(string_member(params, "name").value_or(""), arguments);
  }
  if (m == "resources/list") co_return Json{{"resources", mcp_list_resources()}};
  if (m == "resources/templates/list")
    co_return Json{{"resourceTemplates", mcp_list_resource_templates()}};
  if (m == "resources/read") {
    // `lock` gives null once the application is gone. While it exists, the temporary pointer keeps
    // it alive until the await completes.
    co_return co_await mcp_read_resource(app_.lock(), services_,
                                         string_member(params, "uri").value_or(""));
  }
  // logging/setLevel, resources/subscribe and unsubscribe, the tasks/ methods, and every name
  // the server does not know alike.
  co_return method_not_found(m);
}

boost::asio::awaitable<McpAnswer> McpServerHandler::call_tool(const Json& params) const {
  // Checked before the name, so a task request gets this error even when its tool is unknown or
  // missing; the key's presence is enough, whatever its value.
  if (params.is_object() && params.contains("task"))
    co_return RpcError{kInternalError, "Task processing not implemented", {}};
  const auto name = string_member(params, "name");
  if (!name) co_return RpcError{kInvalidParams, "Invalid params: missing tool name", {}};
  // `string_member` found a name, so `params` is an object here and `value` cannot throw for its
  // type.
  Json arguments = params.value("arguments", Json());
  // Tool names match exactly: another letter case or a trailing space ends in the "Unknown tool"
  // error below.
  if (*name == kListFilesToolName) co_return mcp_list_files_call(*services_.media_files, arguments);
  if (*name == models::kProcessFilesToolName)
    co_return co_await mcp_process_files_call(app_.lock(), services_.media_files,
                                              std::move(arguments));
  co_return RpcError{kInvalidParams, "Unknown tool: " + excerpt(*name), {}};
}

void mcp_report_non_fatal_error(std::string_view key, const Error& error, Json properties) {
  analytics::report_non_fatal_error(key, error, std::move(properties));
}

RpcError mcp_internal_error(std::string_view key, const Error& error) {
  mcp_report_non_fatal_error(key, error, Json::object());
  return {kInternalError, std::string(key), {}};
}

}  // namespace tw::features::mcpserver
