// A bounded, seeded mutation run over the web server's fuzz entry, so that every test run (and
// the sanitizer run) fuzzes request reading, routing and the layers without libFuzzer. Seeds
// cover keep-alive, pipelining, bodies by length and by chunks, Expect, HEAD and preflights; the
// mutations splice protocol tokens, cut, repeat and flip bytes. A second run mutates JSON-RPC
// messages to the MCP route.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "features/webserver/http_fuzz.h"
#include "support/mutation_run.h"

namespace tw::features::webserver {
namespace {

// The seeds with bodies put the body and the next bytes side by side, so a miscounted length
// spoils what follows: after `Content-Length: 5` the reader has to take exactly `hello` and find
// `GET /api-docs?a=b` right behind it. The chunked seed adds a chunk extension (`3;x=y`) and a
// trailer. Two seeds concern the end of a connection: one announces 3 body bytes and sends only
// `ab`, the other sends a second request after `Connection: close`.
const char* const kSeeds[] = {
    "GET /v1/files HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\nHEAD /v1/files HTTP/1.1\r\nHost: x\r\n\r\n",
    "POST /v1/files HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhelloGET /api-docs?a=b "
    "HTTP/1.1\r\n\r\n",
    "POST /v1/files HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n3;x=y\r\nabc\r\n0"
    "\r\nTrailer: t\r\n\r\n",
    "POST /v1/files HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\nok",
    "OPTIONS /anything HTTP/1.1\r\nOrigin: http://x\r\nAccess-Control-Request-Method: PUT\r\n\r\n",
    "GET /throw HTTP/1.0\r\n\r\n",
    "DELETE /api-docs HTTP/1.1\r\nConnection: keep-alive\r\n\r\nPOST /v1/files HTTP/1.1\r\n"
    "Content-Length: 3\r\n\r\nab",
    "GET /v1/files HTTP/1.1\r\nConnection: close\r\n\r\nGET /v1/files HTTP/1.1\r\n\r\n",
};

// The entries are NUL-terminated strings, so a NUL byte cannot be written as a token here: it
// would cut the entry short. `99999999999999999999` is larger than any 64-bit unsigned value
// (about 1.8e19), so code that parses a length from it has to handle the overflow.
const char* const kTokens[] = {
    "\r\n",
    "\r\n\r\n",
    "\n",
    ":",
    " ",
    "\t",
    "HTTP/1.1",
    "HTTP/1.0",
    "HTTP/2.0",
    "GET ",
    "HEAD ",
    "POST ",
    "OPTIONS ",
    "/v1/files",
    "/api-docs",
    "/throw",
    "Content-Length: ",
    "Transfer-Encoding: chunked",
    "Expect: 100-continue",
    "Connection: close",
    "0\r\n\r\n",
    "ffffffff\r\n",
    "-1",
    "99999999999999999999",
    "\x0b",
    "\xFF",
    "\x7F",
    ";",
    "%",
    "?",
    "Host: ",
    "Content-Length: 2097153",
    "Content-Length: 0",
};

// There is no assertion in the body because the entry aborts the process on a broken answer; the
// test passes by reaching its end.
TEST(HttpFuzz, SeededMutationsEndInWellFormedAnswersOrAClosedConnection) {
  auto one = [](const std::string& input) {
    // The size goes along with the pointer because a mutated input may hold NUL bytes, which would
    // end a C string early. The cast only views the characters as bytes, and the string outlives
    // the call.
    http_fuzz_one(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
  };
  // The seeds go through unmutated first, so a break in a plain exchange is seen on a readable
  // input before any mutation is involved.
  for (const char* seed : kSeeds)
    one(seed);
  // The fixed seed is what makes a failing run repeatable, so keep it constant; the three loops in
  // this file use different values. Editing the seeds or tokens also changes which inputs a given
  // seed value leads to.
  tw::testing::run_seeded_mutations(
      {.seeds = kSeeds, .tokens = kTokens, .runs = 20'000, .seed = 20261217, .pool_cap = 256}, one);
}

// JSON-RPC bodies on "/mcp": every input still ends in well-formed answers (a refusal, a
// JSON-RPC error or an event stream that ends), never a crash.
const char* const kMcpSeeds[] = {
    "POST /mcp HTTP/1.1\r\nHost: localhost\r\nOrigin: http://localhost:3\r\nAccept: "
    "application/json, text/event-stream\r\nContent-Type: application/json\r\nContent-Length: "
    "88\r\n\r\n"
    "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"initialize\",\"params\":{\"protocolVersion\":"
    "\"2025-11-25\"}}",
    "POST /mcp HTTP/1.1\r\nHost: localhost\r\nMcp-Session-Id: 0123\r\nAccept: application/json, "
    "text/event-stream\r\nContent-Type: application/json\r\nContent-Length: 42\r\n\r\n"
    "{\"jsonrpc\":\"2.0\",\"id\":\"a\",\"method\":\"ping\"}",
    "POST /mcp HTTP/1.1\r\nHost: localhost\r\nAccept: application/json, "
    "text/event-stream\r\nContent-Type: application/json\r\nContent-Length: 42\r\n\r\n"
    "[{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"ping\"}]",
    "POST /mcp HTTP/1.1\r\nHost: localhost\r\nMcp-Session-Id: 0123\r\nAccept: application/json, "
    "text/event-stream\r\nContent-Type: application/json\r\nContent-Length: 77\r\n\r\n"
    "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/cancelled\",\"params\":{\"requestId\":1}}",
    "POST /mcp HTTP/1.1\r\nHost: [::1]:9\r\nAccept: application/json, "
    "text/event-stream\r\nContent-Type: application/json\r\nContent-Length: 78\r\n\r\n"
    "{\"jsonrpc\":\"2.0\",\"id\":3,\"method\":\"tools/"
    "call\",\"params\":{\"name\":\"x\",\"task\":{}}}",
    "POST /mcp HTTP/1.1\r\nHost: localhost\r\nAccept: application/json, "
    "text/event-stream\r\nContent-Type: application/json\r\nContent-Length: 5\r\n\r\n"
    "{nope",
    "GET /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/event-stream\r\nMcp-Session-Id: x\r\n"
    "Last-Event-Id: 0\r\n\r\nDELETE /mcp HTTP/1.1\r\nHost: localhost\r\n\r\n",
    "PUT /mcp HTTP/1.1\r\nHost: example.com\r\nOrigin: null\r\n\r\nOPTIONS /mcp HTTP/1.1\r\nHost: "
    "localhost\r\n\r\n",
};

// The `u0000` token is the six-character JSON escape, not a NUL byte, so it is left to the JSON
// parser to turn it into one. `1e999` is correct JSON number syntax but lies beyond the range of a
// double (about 1.8e308).
const char* const kMcpTokens[] = {
    "\r\n",
    "\r\n\r\n",
    "{",
    "}",
    "[",
    "]",
    "\"",
    ",",
    ":",
    "null",
    "\\u0000",
    "\"id\":",
    "\"jsonrpc\":\"2.0\"",
    "\"method\":\"initialize\"",
    "\"method\":\"ping\"",
    "\"params\":",
    "\"result\":{}",
    "1e999",
    "\xFF",
    "Origin: ",
    "Host: ",
    "Mcp-Session-Id: ",
    "MCP-Protocol-Version: 1999-01-01",
    "Last-Event-Id: ",
    "Accept: text/event-stream",
    "Content-Type: text/plain",
    "Content-Length: ",
    "Transfer-Encoding: chunked",
    "/mcp",
};

// Each seed that has a body states its exact length (`{nope` is 5 bytes, the batched ping 42), so
// unmutated the whole body is available to the route. A mutation that changes the body but not the
// header leaves it short or lets its tail run into the next request, which tests the framing as
// well.
TEST(HttpFuzz, SeededJsonRpcMutationsOnTheMcpRouteEndInWellFormedAnswers) {
  auto one = [](const std::string& input) {
    http_fuzz_one(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
  };
  for (const char* seed : kMcpSeeds)
    one(seed);
  tw::testing::run_seeded_mutations(
      {.seeds = kMcpSeeds, .tokens = kMcpTokens, .runs = 10'000, .seed = 20261218, .pool_cap = 256},
      one);
}

// Bodies of POST "/v1/files": whatever the body, the route answers 200, 400, 413, 415 or 422.
const char* const kFilesBodySeeds[] = {
    R"({"files":[]})",
    R"({"files":[{"inputFileAbsolutePath":"/in/a.mp4"},{"inputFileAbsolutePath":"b.mp4"}]})",
    R"({"files":[{"inputFileAbsolutePath":"/a","outputDirectory":{"type":"CustomDirectory",)"
    R"("absolutePath":"/o"},"outputFileName":{"type":"CustomName","name":"../x"},)"
    R"("inputFileBehaviour":{"type":"MoveToTrash"},"presets":{"quality":{"type":"low"}}}]})",
    R"({"files":[{"inputFileAbsolutePath":"/a","outputFileName":{"type":"BuildFromPattern",)"
    R"("pattern":"{input}"},"inputFileBehaviour":null,"presets":null}],"x":1})",
    "{}",
    "",
};

// The input is only a body here, so the tokens are JSON fragments and no header names. The `ud800`
// escape is a high surrogate without its partner, which stands for no character, and the byte 0xFF
// does not occur in valid UTF-8.
const char* const kFilesBodyTokens[] = {
    "{",
    "}",
    "[",
    "]",
    "\"",
    ",",
    ":",
    "null",
    "true",
    "1e999",
    "-0",
    "\\u0000",
    "\\ud800",
    "\xFF",
    "\"files\":",
    "\"type\":",
    "\"SavedPresets\"",
    "\"CustomDirectory\"",
    "\"inputFileAbsolutePath\":",
    "\"presets\":",
    "\"absolutePath\":",
    " ",
    "\n",
};

TEST(HttpFuzz, SeededBodiesOfTheFilesRouteGetOnlyItsAnswers) {
  auto one = [](const std::string& body) {
    http_fuzz_files_body(reinterpret_cast<const std::uint8_t*>(body.data()), body.size());
  };
  for (const char* seed : kFilesBodySeeds)
    one(seed);
  // This is the one loop that sets a filler. An opening bracket repeated many times is a deeply
  // nested array to a JSON parser, so it tries nesting depth as well as broken syntax.
  tw::testing::run_seeded_mutations({.seeds = kFilesBodySeeds,
                                     .tokens = kFilesBodyTokens,
                                     .runs = 5'000,
                                     .seed = 20261219,
                                     .filler = '[',
                                     .pool_cap = 256},
                                    one);
}

}  // namespace
}  // namespace tw::features::webserver
