// The checks in front of the MCP transport on "/mcp", outermost first: the Origin check
// (`mcp_check_origin`), then the Host check. Both answer a refusal themselves and hand anything
// else on unchanged.
//
// Origin: none passes (clients that are not browsers send none); a value with a byte outside
// 32..126 other than a tab, or one that is no request target (absolute form with a non-empty
// authority, authority form, or a path), is 403 {"error":"Invalid Origin header"}; a host that is
// not exactly "localhost", "127.0.0.1", "::1" or "[::1]" (a path has none) is 403
// {"error":"Origin must be local"}. Scheme and port are not looked at, and letter case counts.
//
// Host: the host part, without port and IPv6 brackets and lower-cased, must be "localhost",
// "127.0.0.1" or "::1"; the refusals are plain text ("Bad Request: missing Host header", ...).
//
//   route = mcp_check_origin_layer(host_check_layer(transport));
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "features/webserver/http.h"

namespace tw::features::mcpserver {

// The Origin check's verdict on one header value: the refusal's message, or none to pass.
std::optional<std::string_view> origin_refusal(std::optional<std::string_view> origin);
// The Host check's refusal for one header value, or none to pass.
std::optional<webserver::Response> host_refusal(std::optional<std::string_view> host);

webserver::HandlerPtr mcp_check_origin(webserver::HandlerPtr inner);
webserver::HandlerPtr mcp_check_host(webserver::HandlerPtr inner);

}  // namespace tw::features::mcpserver
