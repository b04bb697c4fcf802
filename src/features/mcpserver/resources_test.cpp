// The resources through "/mcp" on a real server: their lists, the files and one file by id over the
// real handler and the test form, the saved presets in the real presets store, and the guide.
#include "features/mcpserver/resources.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "features/analytics/report.h"
#include "features/mcpserver/server_test_support.h"
#include "features/mediapresets/file_settings.h"
#include "utils/wire/indent.h"

namespace tw::features::mcpserver {
namespace {

using analytics::ScopedRecordingReports;
using Json = nlohmann::json;
using mf::httpapi::testing::FakeMediaFilesApi;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::kSecret;
using testing::McpCurlClient;
using testing::McpReply;
using testing::McpServerFixture;

// The reference points into `r`. With a temporary reply it is good only until the end of the
// statement, so callers copy the text out at once or keep the reply in a variable.
const Json& content(const McpReply& r) {
  return r.result().at("contents").at(0);
}

class McpResourcesTest : public ::testing::Test {
 protected:
  // Each test starts the server itself, with the real handler by default or with a fake API passed
  // to serve().
  McpServerFixture s_;
};

TEST_F(McpResourcesTest, TheListsHoldTheSixResourcesAndTheTemplate) {
  // Both lists are fixed, so this test needs no running server.
  const Json list = mcp_list_resources();
  std::vector<std::string> uris;
  for (const auto& r : list) {
    uris.push_back(r["uri"]);
    // Exactly uri, name, description and mimeType; an added member would show up here.
    EXPECT_EQ(r.size(), 4u) << r.dump();
    EXPECT_EQ(r["mimeType"],
              r["uri"] == "tarnwhistle://guide" ? "text/markdown" : "application/json");
  }
  EXPECT_THAT(uris,
              ElementsAre("tarnwhistle://guide", "tarnwhistle://files",
                          "tarnwhistle://saved-presets/video", "tarnwhistle://saved-presets/image",
                          "tarnwhistle://saved-presets/gif", "tarnwhistle://saved-presets/pdf"));
  // The guide and the files take places 0 and 1, so the presets start at 2 and GIF is at 4.
  EXPECT_EQ(list[4]["name"], "Saved GIF Presets");
  EXPECT_EQ(list[5]["description"], "Current saved Tarnwhistle PDF presets.");
  EXPECT_EQ(mcp_list_resource_templates(),
            Json::parse(R"([{"uriTemplate":"tarnwhistle://files/{id}","name":"Tracked File by ID",
                "description":"Read the latest status for one tracked Tarnwhistle file.",
                "mimeType":"application/json"}])"));
}

TEST_F(McpResourcesTest, FilesAndOneFileAreReadAsIndentedStatuses) {
  s_.serve();
  auto c = s_.client();
  // Read before anything is tracked: an empty list is the text "{}" on one line, not an error or
  // an empty string.
  const McpReply empty = c.read("tarnwhistle://files");
  EXPECT_EQ(
      content(empty),
      (Json{{"uri", "tarnwhistle://files"}, {"mimeType", "application/json"}, {"text", "{}"}}));
  const std::string path = s_.video("a.mp4");
  const std::string id = s_.track(path);
  const std::string all = content(c.read("tarnwhistle://files"))["text"];
  // The file's id is both the key and the first member of its status, each level indented by two
  // more blanks.
  EXPECT_TRUE(all.starts_with("{\n  \"" + id + "\": {\n    \"id\": \"" + id + "\",\n")) << all;
  // A member without a value is written as null and not left out.
  EXPECT_THAT(all, HasSubstr("\n    \"outputFiles\": null,\n"));
  EXPECT_FALSE(all.ends_with("\n"));
  const McpReply one = c.read("tarnwhistle://files/" + id);
  EXPECT_EQ(content(one)["uri"], "tarnwhistle://files/" + id);
  const std::string text = content(one)["text"];
  // Parsed before comparing, because the same status is indented one level deeper inside the list.
  EXPECT_EQ(Json::parse(text), Json::parse(all)[id]);
  EXPECT_TRUE(text.starts_with("{\n  \"id\": ")) << text;
  // Near misses of real URIs: an empty id, the template's own placeholder, an untracked id, wrong
  // capitals, a missing media type and a trailing slash. All get the same error, with the URI
  // repeated in the message.
  for (const std::string uri :
       {"tarnwhistle://files/", "tarnwhistle://files/{id}", "tarnwhistle://files/file_nope",
        "tarnwhistle://Files", "tarnwhistle://saved-presets/VIDEO", "tarnwhistle://saved-presets/",
        "tarnwhistle://guide/"}) {
    EXPECT_EQ(c.read(uri).message["error"],
              (Json{{"code", -32002}, {"message", "Unknown resource URI: " + uri}}))
        << uri;
  }
}

TEST_F(McpResourcesTest, AnIdIsTakenUnchangedAndFailedReadsAreReportedOnce) {
  auto api = std::make_shared<FakeMediaFilesApi>();
  s_.serve(api);
  auto c = s_.client();
  // A slash and a percent escape in one id: splitting the URI at slashes or decoding it would look
  // for a different file.
  const std::string odd = "a/b%2Fc";
  api->track(mf::MediaFile{.id = odd, .input_path = "/in/odd.mp4"});
  EXPECT_EQ(Json::parse(content(c.read("tarnwhistle://files/" + odd))["text"].get<std::string>())
                .at("id"),
            odd);
  // Set only after the good read above, since from here on both kinds of read fail. The client
  // must see the resource's own key and not this inner text.
  api->fail_jobs = "engine-jobs-get-raw-poisoned-error";
  for (const auto& [uri, key] : std::vector<std::pair<std::string, std::string>>{
           {"tarnwhistle://files", "mcp-read-files-error"},
           {"tarnwhistle://files/" + odd, "mcp-read-file-status-error"}}) {
    // A new recorder for each URI, so that the keys compared below belong to this read alone.
    ScopedRecordingReports reports;
    EXPECT_EQ(c.read(uri).message["error"], (Json{{"code", -32603}, {"message", key}})) << uri;
    // ElementsAre with one key fails on a second report as well as on none.
    EXPECT_THAT(reports.keys(), ElementsAre(key)) << uri;
  }
}

// While nothing changes the list is sent from the text kept for it, without a read of the
// records: each answer is that text in its own envelope and event, and a resumed stream replays
// the bytes its answer was sent with. A change writes the text afresh.
TEST_F(McpResourcesTest, AnUnchangedFilesListIsSentFromItsKeptTextAndReplayedAsSent) {
  auto api = std::make_shared<FakeMediaFilesApi>();
  api->count_changes = true;
  s_.serve(api);
  McpCurlClient c(s_.port, kSecret);
  const std::string session = c.initialize();
  ASSERT_FALSE(session.empty());
  api->track(mf::MediaFile{.id = "file_a", .input_path = "/in/a.mp4"});
  // The first read writes the text that the later ones are expected to reuse.
  const McpReply first = c.read("tarnwhistle://files");
  // Cut from `"result":` to the end, so the envelope's closing brace comes along. Putting an id
  // and the version in front then gives the whole message expected for another request.
  const std::string result = first.data.substr(first.data.find(R"("result":)"));
  EXPECT_TRUE(result.starts_with(R"("result":{"contents":[{"mimeType":"application/json")"))
      << result;
  // Taken after the first read, so that any later call to the API shows as a difference.
  const std::size_t reads = api->calls();
  const Json read = {{"jsonrpc", "2.0"},
                     {"id", 9},
                     {"method", "resources/read"},
                     {"params", {{"uri", "tarnwhistle://files"}}}};
  // Uses its own id, 9, to show that the envelope is made for each request while the result inside
  // stays the same.
  const std::string sent = c.post(read).body;
  const auto events = testing::events_of(sent);
  ASSERT_EQ(events.size(), 2u) << sent;
  const std::string data = R"({"id":9,"jsonrpc":"2.0",)" + result;
  // Compares raw bytes, since a parsed comparison would miss a change in member order or spacing.
  EXPECT_TRUE(
      sent.ends_with("\n\nid: " + events[1].id + "\nevent: message\ndata: " + data + "\n\n"))
      << sent;
  EXPECT_EQ(api->calls(), reads);

  // Opens the stream again in the same session and names the last event seen. The body has to be
  // the message event alone, with the id and the bytes it was first sent with.
  const auto resumed = webserver::testing::curl(
      {"-H", "Authorization: Bearer " + std::string(kSecret), "-H", "Accept: text/event-stream",
       "-H", "Mcp-Session-Id: " + session, "-H", "Last-Event-Id: 0",
       webserver::testing::url(s_.port, "/mcp")});
  EXPECT_EQ(resumed.body, "id: " + events[1].id + "\nevent: message\ndata: " + data + "\n\n");

  // Tracking another file is the change that makes the kept text stale; without a rewrite the next
  // read would still show file_a alone.
  api->track(mf::MediaFile{.id = "file_b", .input_path = "/in/b.mp4"});
  const Json both = Json::parse(content(c.read("tarnwhistle://files"))["text"].get<std::string>());
  EXPECT_TRUE(both.contains("file_a") && both.contains("file_b")) << both.dump();
}

TEST_F(McpResourcesTest, SavedPresetsAreTheSelectedPresetsOrAReportedFailure) {
  s_.serve();
  auto c = s_.client();
  for (const auto type : common::kAllMediaTypes) {
    const std::string uri =
        "tarnwhistle://saved-presets/" + std::string(common::media_type_name(type));
    const McpReply r = c.read(uri);
    ASSERT_TRUE(r.message.contains("result")) << r.data;
    EXPECT_EQ(content(r)["uri"], uri);
    const std::string text = content(r)["text"];
    // Reads the preset straight from the store behind the server, so the expected text does not
    // depend on the MCP code.
    auto expected = s_.start.run(
        mediapresets::media_presets_get_selected_reusable_preset(*s_.start.f_.store, type));
    ASSERT_TRUE(expected);
    // Here the text is indented in a step of its own, while the server indents and escapes in one
    // pass; both ways must agree to the byte.
    EXPECT_EQ(text, wire::indent_json(wire::write_json(*expected)));
  }
  // Removes the stored choice of preset, which makes the next read fail. It has to come after the
  // loop, whose reads need that choice.
  ASSERT_TRUE(s_.start.run(service::kv_store::kv_store_delete(
      s_.start.f_.table, std::string(mediapresets::kSelectedIdKey))));
  ScopedRecordingReports reports;
  // The answer is an internal error under the resource's key, not an unknown URI: the address is
  // right but the preset cannot be read.
  EXPECT_EQ(c.read("tarnwhistle://saved-presets/gif").message["error"],
            (Json{{"code", -32603}, {"message", "mcp-read-saved-presets-error"}}));
  EXPECT_THAT(reports.keys(), ElementsAre("mcp-read-saved-presets-error"));
}

TEST_F(McpResourcesTest, TheGuideNamesTheRunningEndpointAndThePresetKeys) {
  s_.serve();
  auto c = s_.client();
  const McpReply r = c.read("tarnwhistle://guide");
  EXPECT_EQ(content(r)["mimeType"], "text/markdown");
  const std::string guide = content(r)["text"];
  // The port is the one this server really listens on, so the endpoint was filled in at the time
  // of the read and is not a fixed text.
  EXPECT_TRUE(guide.starts_with(
      "# Tarnwhistle MCP\n\n- Endpoint: `http://127.0.0.1:" + std::to_string(s_.port) + "/mcp`\n"))
      << guide.substr(0, 200);
  EXPECT_THAT(guide, HasSubstr("\n- Access: loopback only; send the automation API secret from "
                               "Settings \u2192 Automation as `Authorization: Bearer <secret>`\n"));
  EXPECT_THAT(guide, HasSubstr("\n- Supported `presets` keys: `audio, codec, colorProfile, "
                               "compatibility, framerate, gifPalette, imagesFormat, imagesResize, "
                               "metadata, outputFormat, quality, resolution, transparency, "
                               "trim`.\n"));
  // Checks a finished option line: two blanks, the key, then each id in backticks with commas
  // between them.
  EXPECT_THAT(guide, HasSubstr("config:\n  - `audio`: `original`, `remove`, `aac`, `opus`, "
                               "`vorbis`, `custom`\n"));
  EXPECT_THAT(guide, HasSubstr("/Users/me/Downloads/mcp-files/screen-recording-sdr-5sec.mov"));
  EXPECT_THAT(guide, HasSubstr("\n\n### File Item Fields\n"));
  EXPECT_THAT(guide, HasSubstr("keys:\n\n```json\n{\n  \"audio\": {\n"));
  // The example's closing brace is followed directly by the end of the code block, so the indented
  // JSON brought no blank line of its own.
  EXPECT_TRUE(guide.ends_with("\n}\n```\n")) << guide.substr(guide.size() - 100);
  // No marker may be left over, which would happen if a template used a name that mcp_guide_text
  // does not fill.
  EXPECT_EQ(guide.find("[["), std::string::npos);
  EXPECT_EQ(guide.find("no auth"), std::string::npos);

  // With empty services there is no endpoint function to call at all.
  EXPECT_THAT(mcp_guide_text({}), HasSubstr("\n- Endpoint: `http://127.0.0.1:0/mcp`\n"));
  // Here the function exists but returns a failure; the guide must give the same fallback and not
  // pass the error on.
  const McpServices stopped{.mcp_endpoint = []() -> Result<std::string> {
    return fail("webserver-runtime-config-unavailable");
  }};
  EXPECT_THAT(mcp_guide_text(stopped), HasSubstr("\n- Endpoint: `http://127.0.0.1:0/mcp`\n"));
}

}  // namespace
}  // namespace tw::features::mcpserver
