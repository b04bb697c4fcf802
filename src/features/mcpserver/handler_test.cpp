// The request handler on its own: every method's answer, the `initialize` record, tool routing
// and the two reporting operations, with a recording report sink.
#include "features/mcpserver/handler.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "features/analytics/report.h"
#include "lib/runtime/block_on.h"

namespace tw::features::mcpserver {
namespace {

using Json = nlohmann::json;

// Runs the coroutine to its end before returning, so handing on `session` by reference is sound.
McpAnswer ask(const McpServerHandler& handler, McpSession& session, std::string method,
              Json params = Json::object()) {
  return runtime::block_on(handler.handle_request({std::move(method), std::move(params)}, session));
}

// One table for answers fixed by the method, tool name, prompt name or URI alone. For an
// unsupported method the error message is the method's name as sent, trailing space included.
TEST(McpServerHandlerTest, EachMethodGetsItsAnswer) {
  struct Case {
    std::string method;
    Json params;
    // Which alternative the answer must hold follows from this: set means a JSON value, unset
    // means an `RpcError` with the code and message below.
    std::optional<Json> result;  // else the error below
    int code = 0;
    std::string message;
  };
  const Json tool_args = {{"name", "tarnwhistle_list_files"}, {"arguments", Json::object()}};
  // "Tools/List" and the altered tool, prompt and URI spellings show that matching is exact. The
  // row with a "task" member names an existing tool, so its error shows that the task test comes
  // before routing.
  const Case cases[] = {
      {"ping", Json::object(), Json::object()},
      {"completion/complete",
       {{"ref", {{"type", "ref/prompt"}, {"name", "tarnwhistle_simple"}}},
        {"argument", {{"name", "a"}, {"value", "b"}}}},
       Json{{"completion", {{"values", Json::array()}}}}},
      {"logging/setLevel", {{"level", "debug"}}, std::nullopt, -32601, "logging/setLevel"},
      {"resources/subscribe",
       {{"uri", "tarnwhistle://files"}},
       std::nullopt,
       -32601,
       "resources/subscribe"},
      {"resources/unsubscribe",
       {{"uri", "tarnwhistle://files"}},
       std::nullopt,
       -32601,
       "resources/unsubscribe"},
      {"tasks/get", Json::object(), std::nullopt, -32601, "tasks/get"},
      {"tasks/list", Json::object(), std::nullopt, -32601, "tasks/list"},
      {"tasks/result", Json::object(), std::nullopt, -32601, "tasks/result"},
      {"tasks/cancel", Json::object(), std::nullopt, -32601, "tasks/cancel"},
      {"Tools/List", Json::object(), std::nullopt, -32601, "Tools/List"},
      {"no/such method ", Json(), std::nullopt, -32601, "no/such method "},
      {"tools/call",
       {{"name", "TARNWHISTLE_LIST_FILES"}},
       std::nullopt,
       -32602,
       "Unknown tool: TARNWHISTLE_LIST_FILES"},
      {"tools/call",
       {{"name", "tarnwhistle_list_files "}},
       std::nullopt,
       -32602,
       "Unknown tool: tarnwhistle_list_files "},
      {"tools/call",
       {{"name", "tarnwhistle_process_files"}, {"task", {{"ttl", 1000}}}, {"arguments", tool_args}},
       std::nullopt,
       -32603,
       "Task processing not implemented"},
      {"prompts/get",
       {{"name", "Tarnwhistle_simple"}},
       std::nullopt,
       -32602,
       "Unknown prompt: Tarnwhistle_simple"},
      {"resources/read",
       {{"uri", "tarnwhistle://Guide"}},
       std::nullopt,
       -32002,
       "Unknown resource URI: tarnwhistle://Guide"},
  };
  // The empty braces give an expired application pointer, so these rows must be answerable without
  // a running application.
  const McpServerHandler handler({}, "1.2.3");
  for (const auto& c : cases) {
    // A fresh session for each row keeps one row's state from reaching the next.
    McpSession session;
    const auto answer = ask(handler, session, c.method, c.params);
    const std::string what = c.method + " " + c.params.dump();
    if (c.result) {
      ASSERT_TRUE(std::holds_alternative<Json>(answer)) << what;
      EXPECT_EQ(std::get<Json>(answer), *c.result) << what;
    } else {
      // Asserted because `std::get` on the next line would throw for another alternative.
      ASSERT_TRUE(std::holds_alternative<RpcError>(answer)) << what;
      const auto& e = std::get<RpcError>(answer);
      EXPECT_EQ(e.code, c.code) << what;
      EXPECT_EQ(e.message, c.message) << what;
      // Comparing the whole object also proves that no "data" member is written when none was set.
      EXPECT_EQ(e.to_json(), (Json{{"code", c.code}, {"message", c.message}})) << what;
    }
  }
}

// Sends `initialize` twice in one session: both get a full answer, but only the first leaves its
// client information behind.
TEST(McpServerHandlerTest, InitializeStatesTheServerAndKeepsTheFirstClient) {
  // With no version given, the constructor's "0.0.0" must appear in `serverInfo`.
  const McpServerHandler handler({}, "");
  McpSession session;
  const Json first = {{"protocolVersion", "2025-06-18"},
                      {"capabilities", {{"roots", Json::object()}}},
                      {"clientInfo", {{"name", "first"}, {"version", "1"}}}};
  const auto a = ask(handler, session, "initialize", first);
  ASSERT_TRUE(std::holds_alternative<Json>(a));
  const Json& info = std::get<Json>(a);
  EXPECT_EQ(info["capabilities"], (Json{{"prompts", Json::object()},
                                        {"resources", Json::object()},
                                        {"tools", Json::object()}}));
  EXPECT_EQ(info["serverInfo"], (Json{{"name", "tarnwhistle-mcp"}, {"version", "0.0.0"}}));
  EXPECT_EQ(info["protocolVersion"], "2025-06-18");
  const std::string text = info["instructions"];
  // Pins the exact length, so a lost space where two literals join fails here even if the text
  // still reads well.
  EXPECT_EQ(text.size(), 1847u);
  EXPECT_EQ(text, kServerInstructions);
  EXPECT_TRUE(text.starts_with("Use Tarnwhistle to compress local files."));
  EXPECT_TRUE(text.ends_with("until status becomes completed and outputFiles are available."));
  // The text must stay a single line.
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_THAT(text,
              ::testing::HasSubstr(R"(Correct: `{"presets": {"codec": {"type": "x264"}}}`.)"));
  // Four members are expected: protocolVersion, capabilities, serverInfo and instructions. An
  // added one fails here and prints the whole result.
  EXPECT_EQ(info.size(), 4u) << info.dump();

  // Version, capabilities and client name all differ from the first call, so any overwriting would
  // show in the last check.
  const auto again = ask(handler, session, "initialize",
                         {{"protocolVersion", "2025-11-25"},
                          {"capabilities", Json::object()},
                          {"clientInfo", {{"name", "second"}, {"version", "2"}}}});
  ASSERT_TRUE(std::holds_alternative<Json>(again));
  EXPECT_EQ(std::get<Json>(again)["serverInfo"], info["serverInfo"]);
  // The stored record equals the full first params because they held just the three members the
  // handler copies.
  EXPECT_EQ(session.client_info(), first);
}

// Checks each supported version and the ways of falling back to the latest one.
TEST(McpServerHandlerTest, ProtocolVersionsAnswered) {
  // The number 20250618 resembles a supported version but is not a string, so it falls back.
  // `Json()` is null and covers a request without params.
  const std::pair<Json, std::string> cases[] = {
      {{{"protocolVersion", "2024-11-05"}}, "2024-11-05"},
      {{{"protocolVersion", "2025-03-26"}}, "2025-03-26"},
      {{{"protocolVersion", "2025-06-18"}}, "2025-06-18"},
      {{{"protocolVersion", "2025-11-25"}}, "2025-11-25"},
      {{{"protocolVersion", "1999-01-01"}}, "2025-11-25"},
      {{{"protocolVersion", 20250618}}, "2025-11-25"},
      {Json::object(), "2025-11-25"},
      {Json(), "2025-11-25"},
  };
  for (const auto& [params, expected] : cases)
    EXPECT_EQ(negotiate_protocol_version(params), expected) << params.dump();
  // Complements the empty version above: a given one is passed through unchanged.
  const McpServerHandler handler({}, "4.5.6");
  EXPECT_EQ(handler.server_info(Json::object())["serverInfo"]["version"], "4.5.6");
}

TEST(McpServerHandlerTest, InternalErrorShowsOnlyTheKeyAndReportsTheError) {
  // Set up before the calls under test, because the reports they make are read back from its sink.
  analytics::ScopedRecordingReports reports;
  // The added context makes an error with two causes, neither of which may appear in the answer.
  const RpcError e = mcp_internal_error("mcp-list-files-error",
                                        Error("media handler gone").context("read statuses"));
  EXPECT_EQ(e.to_json(), (Json{{"code", -32603}, {"message", "mcp-list-files-error"}}));
  mcp_report_non_fatal_error("mcp-process-files-validation-error", Error("bad file"),
                             {{"tool", "tarnwhistle_process_files"}});
  const auto all = reports.sink().reports();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].key, "mcp-list-files-error");
  // Causes run from the outermost context to the original error.
  EXPECT_THAT(all[0].causes, ::testing::ElementsAre("read statuses", "media handler gone"));
  EXPECT_EQ(all[0].payload, Json::object());
  EXPECT_EQ(all[1].key, "mcp-process-files-validation-error");
  // Properties given by the caller arrive as they are, while `mcp_internal_error` reports an empty
  // object.
  EXPECT_EQ(all[1].payload, (Json{{"tool", "tarnwhistle_process_files"}}));
}

// The envelope must come out the same whatever buffer the result text arrives in.
TEST(McpServerHandlerTest, AResultWrittenAsTextGetsItsEnvelopeWithOrWithoutRoomForIt) {
  const std::string result = R"({"contents":[{"text":"x"}]})";
  struct Case {
    Json id;
    // Bytes reserved beyond the result's own length.
    std::size_t room;
  };
  // The ids cover a number, a long string and null. Id 7 makes a head of 33 bytes; the
  // 300-character id is written with its quotes as 302, which makes 334.
  for (const Case& c :
       {Case{7, 0}, Case{7, 200}, Case{std::string(300, 'i'), 200}, Case{nullptr, 64}}) {
    // The id is cut to 20 characters so that the long one does not flood the failure output.
    SCOPED_TRACE(c.id.dump().substr(0, 20) + " room " + std::to_string(c.room));
    McpResultText text;
    text.json.reserve(result.size() + c.room);
    text.json = result;
    const std::string out = mcp_response_text(c.id, text);
    // Parsing shows that the envelope is valid JSON with the right members, whatever their order.
    EXPECT_EQ(Json::parse(out),
              (Json{{"id", c.id}, {"jsonrpc", "2.0"}, {"result", Json::parse(result)}}));
    // The exact bytes are compared too, which fixes the member order and shows that the result
    // text went in unaltered.
    EXPECT_EQ(out, R"({"id":)" + c.id.dump() + R"(,"jsonrpc":"2.0","result":)" + result + "}");
  }
}

}  // namespace
}  // namespace tw::features::mcpserver
