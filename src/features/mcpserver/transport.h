// The MCP streamable-HTTP transport behind "/mcp": JSON-RPC 2.0 over POST, GET and DELETE with
// stateful sessions, on the local server's own request and answer types.
//
// POST carries one client message: a request is answered on an event stream that begins with a
// priming event (id "0", the retry hint) and ends after the answer; a notification or a response
// is answered 202 with no body. `initialize` without `Mcp-Session-Id` opens a session and names
// it in that header; every other message needs a live session. GET opens the session's
// standalone stream (one at a time); with `Last-Event-Id` it resumes the stream that sent that
// event, replaying the events after it that the stream still holds (the last 16). DELETE ends
// the session. `notifications/cancelled` drops the named request's answer. Idle streams get an
// empty comment every keep-alive interval. A session ends on DELETE, when the transport is
// destroyed (the server stops: every stream ends), or after the idle time with no request and no
// open stream. A body that is no JSON is answered -32700, a batch array -32600.
//
// Each session gets its own `McpServerHandler`, built over the same services.
//
//   HandlerPtr t = mcp_streamable_http(app, "1.4.0", TransportOptions{}, McpServices{});
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "features/mcpserver/handler.h"
#include "features/webserver/http.h"
#include "platform/shell/app.h"

namespace tw::features::mcpserver {

struct TransportOptions {
  std::chrono::milliseconds keep_alive{30'000};
  std::chrono::milliseconds retry{3'000};
  std::chrono::milliseconds session_idle{300'000};
  std::size_t replayed_events = 16;
};

// The transport; sessions' handlers reach the application through `app` and `services`, and name
// `version` in their `serverInfo`.
webserver::HandlerPtr mcp_streamable_http(std::weak_ptr<platform::shell::App> app,
                                          std::string version, TransportOptions options,
                                          McpServices services = {});

}  // namespace tw::features::mcpserver
