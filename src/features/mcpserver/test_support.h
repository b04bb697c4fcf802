// Test support for "/mcp" on a running server: the events of an event-stream body, a client that
// speaks JSON-RPC over curl with the bearer token in one session, and a runner for the node MCP
// SDK clients of tests/node, whose one line of output is JSON.
//
//   McpCurlClient c(port, secret);
//   ASSERT_FALSE(c.initialize().empty());
//   McpReply r = c.request("tools/list");   // r.message["result"]["tools"], r.data (the text)
//   auto seen = run_node_client("tests/node/mcp_client.mjs", {url, secret});
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "features/webserver/test_support.h"
#include "support/test_paths.h"
#include "utils/error.h"

namespace tw::features::mcpserver::testing {

struct Event {
  std::string id;
  std::string retry;
  std::string data;
};

// The events of an event-stream body; comments are left out.
inline std::vector<Event> events_of(const std::string& body) {
  std::vector<Event> out;
  std::size_t at = 0;
  while (at < body.size()) {
    auto end = body.find("\n\n", at);
    if (end == std::string::npos) end = body.size();
    std::istringstream block(body.substr(at, end - at));
    at = end + 2;
    Event e;
    bool any = false;
    for (std::string line; std::getline(block, line);) {
      if (line.empty() || line[0] == ':') continue;
      any = true;
      const auto colon = line.find(':');
      std::string name = line.substr(0, colon);
      std::string value = colon == std::string::npos ? "" : line.substr(colon + 1);
      if (!value.empty() && value[0] == ' ') value.erase(0, 1);
      if (name == "id") e.id = value;
      if (name == "retry") e.retry = value;
      if (name == "data") e.data += value;
    }
    if (any) out.push_back(e);
  }
  return out;
}

// One answer: the response as parsed, and its text as sent (member order visible).
struct McpReply {
  int status = 0;
  nlohmann::json message;
  std::string data;
  const nlohmann::json& result() const { return message.at("result"); }
};

class McpCurlClient {
 public:
  McpCurlClient(std::uint16_t port, std::string secret) : port_(port), secret_(std::move(secret)) {}

  // Opens the session; its id, empty on failure.
  std::string initialize() {
    const nlohmann::json init = {{"jsonrpc", "2.0"},
                                 {"id", 0},
                                 {"method", "initialize"},
                                 {"params",
                                  {{"protocolVersion", "2025-11-25"},
                                   {"capabilities", nlohmann::json::object()},
                                   {"clientInfo", {{"name", "curl"}, {"version", "1"}}}}}};
    const auto a = post(init);
    session_ = a.header("mcp-session-id").value_or("");
    return session_;
  }
  McpReply request(const std::string& method, nlohmann::json params = nlohmann::json::object()) {
    const auto a = post({{"jsonrpc", "2.0"},
                         {"id", ++next_id_},
                         {"method", method},
                         {"params", std::move(params)}});
    McpReply reply;
    reply.status = a.status;
    const auto events = events_of(a.body);
    if (events.size() == 2) {
      reply.data = events[1].data;
      reply.message = nlohmann::json::parse(reply.data, nullptr, false);
    }
    return reply;
  }
  McpReply call_tool(const std::string& name, nlohmann::json arguments) {
    nlohmann::json params = {{"name", name}};
    if (!arguments.is_null()) params["arguments"] = std::move(arguments);
    return request("tools/call", std::move(params));
  }
  McpReply read(const std::string& uri) { return request("resources/read", {{"uri", uri}}); }

  webserver::testing::CurlAnswer post(const nlohmann::json& message) {
    std::vector<std::string> args = {"-H", "Authorization: Bearer " + secret_,
                                     "-H", "Accept: application/json, text/event-stream",
                                     "-H", "Content-Type: application/json"};
    if (!session_.empty()) args.insert(args.end(), {"-H", "Mcp-Session-Id: " + session_});
    std::string body = message.dump();
    // A long body goes through a file: a command line holds at most 128 KiB in one argument.
    std::filesystem::path file;
    if (body.size() > 65'536) {
      file = std::filesystem::temp_directory_path() /
             ("tw-mcp-body-" + std::to_string(::getpid()) + "-" + std::to_string(++next_file_));
      std::ofstream(file, std::ios::binary) << body;
      body = "@" + file.string();
    }
    args.insert(args.end(),
                {"-X", "POST", "--data-binary", body, webserver::testing::url(port_, "/mcp")});
    auto answer = webserver::testing::curl(args);
    if (!file.empty()) std::filesystem::remove(file);
    return answer;
  }

 private:
  std::uint16_t port_;
  std::string secret_;
  std::string session_;
  int next_id_ = 0;
  int next_file_ = 0;
};

// Runs `node <script> <args...>` (the script relative to the source tree) and reads the JSON line
// it prints; a failing run or unreadable output comes back as an error with what it printed.
inline Result<nlohmann::json> run_node_client(const std::string& script,
                                              const std::vector<std::string>& args) {
  using webserver::testing::shell_quote;
  std::random_device rd;
  const auto out =
      std::filesystem::temp_directory_path() /
      ("tw-mcp-client-" + std::to_string(::getpid()) + "-" + std::to_string(rd()) + ".out");
  std::string command = "node " + shell_quote(tw::testing::source_path(script).string());
  for (const auto& a : args)
    command += " " + shell_quote(a);
  command += " >" + shell_quote(out.string()) + " 2>&1";
  const int raw = std::system(command.c_str());
  std::ifstream in(out);
  std::stringstream text;
  text << in.rdbuf();
  std::filesystem::remove(out);
  if (!WIFEXITED(raw) || WEXITSTATUS(raw) != 0) return fail(Error(text.str()).context(script));
  nlohmann::json seen = nlohmann::json::parse(text.str(), nullptr, false);
  if (seen.is_discarded()) return fail(Error(text.str()).context("unreadable output"));
  return seen;
}

}  // namespace tw::features::mcpserver::testing
