// The two tools through "/mcp" on a real server: the tool list, list-files with its filters and
// aliases, process-files over the real media-file handler (its path checks and intake) and over
// the test form of the handler's operations for the answers the real one gives only on faults.
#include "features/mcpserver/tools.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>

#include "features/analytics/report.h"
#include "features/mcpserver/models/input_schemas.h"
#include "features/mcpserver/server_test_support.h"
#include "features/mf/file_status_value.h"
#include "features/popover/recording_manager.h"
#include "support/log_capture.h"

namespace tw::features::mcpserver {
namespace {

using analytics::ScopedRecordingReports;
using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;
using mf::httpapi::testing::FakeMediaFilesApi;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::McpReply;
using testing::McpServerFixture;

// Whether every object in the text has its members in ascending byte order of their names, as a
// JSON value is written.
bool members_in_byte_order(const std::string& text) {
  // `ordered_json` keeps the members as they were read and `json` sorts them, so the two dumps are
  // equal just when the text was sorted at every depth. {"b":1,"a":2} comes back as it is from the
  // first and as {"a":2,"b":1} from the second. Spacing does not matter, since both sides are
  // dumped anew.
  return OrderedJson::parse(text).dump() == Json::parse(text).dump();
}

// `Json` holds an object's members sorted, so the names come out in byte order whatever the
// reply's text had. The order in the text itself is checked by `members_in_byte_order`.
std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> out;
  for (const auto& [k, v] : object.items())
    out.push_back(k);
  return out;
}

// The reference points into the reply, so the reply must outlive it: tests either name the reply
// first or use the result within one expression.
const Json& structured(const McpReply& r) {
  return r.result().at("structuredContent");
}
// `at` throws when the item is missing, so a reply of another shape fails the test here and not in
// a later comparison.
std::string text_of(const McpReply& r) {
  return r.result().at("content").at(0).at("text");
}

// The size 7 comes back as "inputFileSize" in the test over the test form; the two numbers must
// change together.
mf::MediaFile fake_file(std::string id, std::string path) {
  return mf::MediaFile{.id = std::move(id),
                       .input_path = std::move(path),
                       .input_file_size = 7,
                       .media_type = mf::MediaType::video,
                       .source = mf::source::McpServer{}};
}

// Reports written to the log, as the program writes them, while it lives.
class LoggedReports {
 public:
  // The member initializer runs before the body, so the sink in use is saved before the new one
  // takes its place.
  LoggedReports() : previous_(analytics::installed_report_sink()) {
    analytics::install_report_sink(std::make_shared<analytics::LogReportSink>());
  }
  // Putting the saved sink back is right only if scopes like this one end in the reverse order of
  // their start, as local variables do.
  ~LoggedReports() { analytics::install_report_sink(previous_); }
  // A copy would hold the same saved sink and put it back when it dies, while the first object
  // still expects its own to be installed.
  LoggedReports(const LoggedReports&) = delete;
  LoggedReports& operator=(const LoggedReports&) = delete;

 private:
  std::shared_ptr<analytics::ReportSink> previous_;
};

// GoogleTest builds a new fixture for each test, so tracked files, settings and pop-over calls do
// not carry over. A test calls `serve` before it takes a client: without an argument for the real
// handler, with an API for the test form.
class McpToolsTest : public ::testing::Test {
 protected:
  // The count runs from the start of the test and is never reset, so a test that makes several
  // calls must compare with the running total.
  std::size_t popovers() {
    std::size_t n = 0;
    for (const auto& call : s_.start.manager_->calls())
      n += std::holds_alternative<popover::testing::ShowAfterFilesAdded>(call) ? 1 : 0;
    return n;
  }

  McpServerFixture s_;
};

TEST_F(McpToolsTest, TheToolListNamesBothToolsWithTheirRecords) {
  s_.serve();
  auto c = s_.client();
  const McpReply r = c.request("tools/list");
  ASSERT_EQ(r.status, 200);
  // Both tools come in one page, so there is no cursor for a client to follow.
  EXPECT_FALSE(r.result().contains("nextCursor"));
  const Json& tools = r.result().at("tools");
  ASSERT_EQ(tools.size(), 2u);
  const Json& list = tools[0];
  const Json& process = tools[1];
  EXPECT_EQ(list["name"], "tarnwhistle_list_files");
  EXPECT_EQ(process["name"], "tarnwhistle_process_files");
  EXPECT_EQ(list["title"], "List Tarnwhistle Files");
  EXPECT_EQ(process["title"], "Process Files With Tarnwhistle");
  const std::string l = list["description"];
  const std::string p = process["description"];
  // The exact sizes catch any edit that adds or drops a byte in the middle of the descriptions,
  // where the checks of their start and end do not look. Whoever changes a text must update its
  // number here.
  EXPECT_EQ(l.size(), 110u);
  EXPECT_EQ(p.size(), 1665u);
  EXPECT_TRUE(l.starts_with("List current Tarnwhistle files")) << l;
  EXPECT_TRUE(p.starts_with("Compress one or more local PDF, image, video, or GIF files")) << p;
  EXPECT_TRUE(
      p.ends_with("because Tarnwhistle decides the final extension and would otherwise "
                  "duplicate it."))
      << p;
  EXPECT_EQ(p.find('\n'), std::string::npos);
  EXPECT_EQ(list["annotations"],
            (Json{{"readOnlyHint", true}, {"title", "List Tarnwhistle Files"}}));
  // The read-only hint belongs to the listing tool. The processing tool takes files in, so it must
  // not carry that hint.
  EXPECT_FALSE(process.contains("annotations"));
  EXPECT_EQ(list["inputSchema"], models::mcp_list_files_input_schema());
  EXPECT_EQ(process["inputSchema"], models::mcp_process_files_input_schema());
  // A subset is enough because one of the tools has no "annotations"; the check is there to catch
  // a member outside these five.
  for (const auto& tool : tools) {
    EXPECT_THAT(keys_of(tool), ::testing::IsSubsetOf(
                                   {"annotations", "description", "inputSchema", "name", "title"}));
  }
}

TEST_F(McpToolsTest, ListFilesFiltersByIdsAndPathsWithTheirAliases) {
  s_.serve();
  const std::string a = s_.video("a.mp4");
  const std::string b = s_.video("b.mp4");
  const std::string v = s_.video("c.mp4");
  // `track` gives back the id of the new file. The three ids are the names expected in the answers
  // below.
  const std::string ia = s_.track(a);
  const std::string ib = s_.track(b);
  const std::string ic = s_.track(v);
  auto c = s_.client();
  struct Case {
    std::string name;
    Json arguments;
    std::vector<std::string> ids;
  };
  // `Json()` is null, which stands for a call without arguments. A null "ids" lists everything
  // while an empty one lists nothing. {ia, "file_nope", ia} gives one file: the repeat collapses
  // and the unknown id is left out without an error. The rows with two spellings of one list use
  // different files, so the answer shows which spelling was read.
  const Case cases[] = {
      {"no arguments", Json(), {ia, ib, ic}},
      {"empty object", Json::object(), {ia, ib, ic}},
      {"ids null", {{"ids", nullptr}}, {ia, ib, ic}},
      {"no ids", {{"ids", Json::array()}}, {}},
      {"untracked ids absent", {{"ids", {ia, "file_nope", ia}}}, {ia}},
      {"both lists intersect", {{"ids", {ia, ib}}, {"inputPaths", {b, v}}}, {ib}},
      {"fileIds", {{"fileIds", {ic}}}, {ic}},
      {"file_ids", {{"file_ids", {ib}}}, {ib}},
      {"paths", {{"paths", {a}}}, {ia}},
      {"input_paths before paths", {{"input_paths", {b}}, {"paths", {a}}}, {ib}},
      {"ids wins over fileIds", {{"ids", {ib}}, {"fileIds", {ia}}}, {ib}},
      {"other members ignored", {{"limit", 1}}, {ia, ib, ic}},
  };
  for (const auto& k : cases) {
    const McpReply r = c.call_tool("tarnwhistle_list_files", k.arguments);
    ASSERT_EQ(r.status, 200) << k.name;
    EXPECT_EQ(r.result()["isError"], false) << k.name;
    const Json& files = structured(r).at("files");
    // The rows name the ids in any order, but `keys_of` gives them in byte order, so the expected
    // ones are sorted first.
    std::vector<std::string> expected = k.ids;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(keys_of(files), expected) << k.name;
    // The number comes from the row's own list, so a row must not name an expected id twice.
    EXPECT_EQ(text_of(r), "Found " + std::to_string(k.ids.size()) + " tracked file(s).") << k.name;
    EXPECT_TRUE(members_in_byte_order(r.data)) << r.data;
  }
  const McpReply all = c.call_tool("tarnwhistle_list_files", Json());
  const Json& file = structured(all).at("files").at(ia);
  EXPECT_EQ(file["inputPath"], a);
  EXPECT_EQ(file["fileSource"], (Json{{"type", "APP_MENU"}}));
  // This is the full list of members, so a member added to the status value has to be added here
  // too.
  EXPECT_THAT(keys_of(file), ElementsAre("fileSource", "id", "inputFileSize", "inputPath",
                                         "mediaType", "outputFiles", "status"));
}

TEST_F(McpToolsTest, ListFilesRefusesUnreadableArgumentsAndReportsAFailingRead) {
  auto api = std::make_shared<FakeMediaFilesApi>();
  s_.serve(api);
  auto c = s_.client();
  ScopedRecordingReports reports;
  // With nothing tracked, "files" must still be there as an empty object, not null or left out.
  const McpReply none = c.call_tool("tarnwhistle_list_files", Json());
  EXPECT_EQ(text_of(none), "Found 0 tracked file(s).");
  EXPECT_EQ(structured(none), (Json{{"files", Json::object()}}));

  // A single string is not taken as a list of one: "ids" must be an array.
  const McpReply refused = c.call_tool("tarnwhistle_list_files", {{"ids", "file_1"}});
  const Json& e = refused.message.at("error");
  EXPECT_EQ(e["code"], -32602);
  const std::string message = e["message"];
  EXPECT_TRUE(message.starts_with("Invalid arguments for tarnwhistle_list_files: ")) << message;
  // The reader's own wording stands between the two fixed parts, so the test pins the start and
  // the end and leaves the middle open.
  EXPECT_TRUE(
      message.ends_with(". Use an object like {\"ids\": [\"file_123\"]} or "
                        "{\"inputPaths\": [\"/absolute/path.pdf\"]}."))
      << message;
  EXPECT_FALSE(e.contains("data"));
  // Bad arguments are the client's mistake, so they are answered and not reported.
  EXPECT_TRUE(reports.keys().empty());

  // The API's error text must not reach the client: the answer holds the fixed key alone, and the
  // same key is reported once.
  api->fail_tracked_files = "media-files-handler-state-poisoned";
  const McpReply failed = c.call_tool("tarnwhistle_list_files", Json());
  EXPECT_EQ(failed.message.at("error"),
            (Json{{"code", -32603}, {"message", "mcp-list-files-error"}}));
  EXPECT_THAT(reports.keys(), ElementsAre("mcp-list-files-error"));
}

TEST_F(McpToolsTest, ProcessFilesHandsTheFilesInAndAnswersTheirStatuses) {
  s_.serve();
  // The setting has to be on before the call, since the pop-over counted at the end depends on it.
  s_.setting("embedded_webserver_mcp_show_popover_enabled", "true");
  const std::string a = s_.video("a.mp4");
  const std::string b = s_.video("b.mp4");
  auto c = s_.client();
  // The files are given as plain path strings and not as objects, so this also goes through the
  // normalizing of the arguments. The first path is repeated on purpose.
  const McpReply r = c.call_tool("tarnwhistle_process_files", {{"files", {a, b, a}}});
  ASSERT_EQ(r.status, 200) << r.data;
  EXPECT_EQ(r.result()["isError"], false) << r.data;
  EXPECT_EQ(text_of(r), "Accepted 3 file(s). Poll tarnwhistle_list_files to observe progress.");
  EXPECT_TRUE(members_in_byte_order(r.data)) << r.data;
  const Json& items = structured(r).at("files");
  ASSERT_EQ(items.size(), 3u) << r.data;
  EXPECT_THAT(keys_of(items[0]),
              ElementsAre("addStatus", "currentFile", "fileId", "inputFileAbsolutePath"));
  // The same path twice gives two equal items; the handler tracks it once.
  EXPECT_EQ(items[0], items[2]);
  EXPECT_EQ(items[0]["inputFileAbsolutePath"], a);
  EXPECT_EQ(items[0]["addStatus"]["type"], "Added");
  const std::string id = items[0]["fileId"];
  EXPECT_EQ(items[0]["addStatus"]["id"], id);
  EXPECT_EQ(items[0]["currentFile"]["id"], id);
  EXPECT_EQ(items[0]["currentFile"]["fileSource"], (Json{{"type", "MCP_SERVER"}}));
  EXPECT_EQ(items[1]["currentFile"]["inputPath"], b);
  EXPECT_NE(items[1]["fileId"], id);
  // Two new files came in with one call, and one call shows one pop-over, not one per file.
  EXPECT_EQ(popovers(), 1u);

  // The id from the answer is also the file's name in the listing, which is how a client finds its
  // file again when it polls.
  const McpReply listed = c.call_tool("tarnwhistle_list_files", {{"paths", {a}}});
  ASSERT_TRUE(structured(listed).at("files").contains(id)) << listed.data;
  EXPECT_EQ(structured(listed)["files"][id]["fileSource"], (Json{{"type", "MCP_SERVER"}}));
}

TEST_F(McpToolsTest, ARejectedFileSubmitsNothingAndIsReportedOnce) {
  s_.serve();
  const std::string a = s_.video("a.mp4");
  const std::string b = s_.video("b.mp4");
  // The file is created and then removed, so the path is well formed in all respects except that
  // nothing is there.
  const std::string missing = s_.video("gone.mp4");
  std::filesystem::remove(missing);
  auto c = s_.client();
  struct Case {
    std::string name;
    Json arguments;
    std::string message;  // empty: validation's own
  };
  // The first file of every row is good, so a call that handed in the files before the bad one
  // would show up in the listing after the loop.
  const Case cases[] = {
      {"second of three invalid",
       {{"files",
         {{{"inputFileAbsolutePath", a}},
          {{"inputFileAbsolutePath", b}, {"outputDirectoryMode", "somewhere"}},
          {{"inputFileAbsolutePath", a}}}}},
       ""},
      {"missing input", {{"files", {a, missing}}}, "Path does not exist: '" + missing + "'"},
      {"a preset whose type is not a string",
       {{"files", {a, {{"inputFileAbsolutePath", b}, {"presets", {{"quality", {{"type", 5}}}}}}}}},
       "Invalid presets: files[1].presets.quality.type must be a string"},
  };
  for (const auto& k : cases) {
    // The recorder lives for one row, so the count below belongs to a single call.
    ScopedRecordingReports reports;
    const McpReply r = c.call_tool("tarnwhistle_process_files", k.arguments);
    ASSERT_EQ(r.status, 200) << k.name;
    EXPECT_EQ(r.result()["isError"], true) << k.name << r.data;
    const std::string message = structured(r).at("error");
    EXPECT_EQ(text_of(r), message) << k.name;
    // A row without a message still checks that the text item and the structured error agree; the
    // wording is left to the validation's own tests.
    if (!k.message.empty()) {
      EXPECT_EQ(message, k.message) << k.name;
    }
    // Exactly one report: a rejection must not be reported by the validation and again by the path
    // check.
    ASSERT_EQ(reports.reports().size(), 1u) << k.name;
    EXPECT_EQ(reports.reports()[0].key, "mcp-process-files-validation-error");
    EXPECT_EQ(reports.reports()[0].payload, (Json{{"tool", "tarnwhistle_process_files"}}));
  }
  // One listing after the loop covers the three rows together, as any file taken in by one of them
  // would still be tracked.
  EXPECT_EQ(structured(c.call_tool("tarnwhistle_list_files", Json()))["files"], Json::object());
  // A number in place of the list cannot be read at all, so it is answered with an RPC error and
  // not with a tool result.
  const McpReply unreadable = c.call_tool("tarnwhistle_process_files", {{"files", 3}});
  EXPECT_EQ(unreadable.message["error"]["code"], -32602) << unreadable.data;
}

// A value from outside is quoted cut to its first 200 characters and its length, in the answer and
// in the log alike: a 2 MB path (which the tool result carries twice), tool name, mode word,
// prompt name, resource URI or method name never makes a 2 MB answer or log line.
TEST_F(McpToolsTest, LongValuesAreQuotedCutInAnswersAndInTheLog) {
  s_.serve();
  const std::string video = s_.video("a.mp4");
  auto c = s_.client();
  // Both helpers are needed: the sink sends the reports to the log, and the capture keeps what is
  // logged. Being declared second, the sink is taken away before the capture ends.
  tw::testing::LogCapture log;
  LoggedReports logged;
  // One slash and 1,999,999 letters make 2,000,000 bytes, the length that `cut` names.
  const std::string path = "/" + std::string(1'999'999, 'p');
  const std::string cut = "\u2026(2000000 bytes)";
  const std::string word(2'000'000, 'w');

  const McpReply missing =
      c.call_tool("tarnwhistle_process_files", {{"files", {{{"inputFileAbsolutePath", path}}}}});
  // The slash counts among the 200 characters kept, which leaves 199 letters. The length mark
  // stands after the closing quote, so it cannot be taken for a part of the path.
  EXPECT_EQ(structured(missing).at("error"),
            "Path does not exist: '/" + std::string(199, 'p') + "'" + cut);
  EXPECT_EQ(text_of(missing), structured(missing).at("error"));
  // The message is in the reply twice, at a little over 240 bytes each, so 1,000 bytes leave room
  // for the rest of the reply but not for an uncut value.
  EXPECT_LT(missing.data.size(), 1'000u);

  const McpReply mode =
      c.call_tool("tarnwhistle_process_files",
                  {{"files", {{{"inputFileAbsolutePath", video}, {"outputDirectoryMode", word}}}}});
  EXPECT_THAT(std::string(structured(mode).at("error")),
              HasSubstr("Invalid outputDirectoryMode: `" + std::string(200, 'w') + "`" + cut));
  EXPECT_LT(mode.data.size(), 1'000u);

  struct Row {
    std::string method;
    Json params;
    int code;
    std::string message;
  };
  // The last row sends the long word as the method name itself; the others send it as a parameter
  // of a known method.
  const Row rows[] = {
      {"tools/call", {{"name", word}}, -32602, "Unknown tool: " + std::string(200, 'w') + cut},
      {"prompts/get", {{"name", word}}, -32602, "Unknown prompt: " + std::string(200, 'w') + cut},
      {"resources/read",
       {{"uri", word}},
       -32002,
       "Unknown resource URI: " + std::string(200, 'w') + cut},
      {word, Json::object(), -32601, std::string(200, 'w') + cut},
  };
  for (const Row& row : rows) {
    const McpReply r = c.request(row.method, row.params);
    // The row's name is cut as well, or a failure in the last row would print 2 MB.
    ASSERT_EQ(r.status, 200) << row.method.substr(0, 20);
    EXPECT_EQ(r.message["error"]["code"], row.code) << row.method.substr(0, 20);
    EXPECT_EQ(r.message["error"]["message"], row.message) << row.method.substr(0, 20);
    EXPECT_LT(r.data.size(), 1'000u) << row.method.substr(0, 20);
  }

  // The limit is on single lines, so the captured log is split first; its total size grows with
  // the number of calls.
  std::istringstream lines(log.text());
  std::size_t longest = 0;
  for (std::string line; std::getline(lines, line);)
    longest = std::max(longest, line.size());
  // This shows that the rejection did reach the log. Without it, an empty log would pass the
  // length check below.
  EXPECT_THAT(log.text(), HasSubstr("Path does not exist: '/ppp"));
  EXPECT_LT(longest, 1'000u);
}

TEST_F(McpToolsTest, ProcessFilesOverTheTestFormAnswersItsRows) {
  auto api = std::make_shared<FakeMediaFilesApi>();
  s_.serve(api);
  auto c = s_.client();
  s_.setting("embedded_webserver_mcp_show_popover_enabled", "true");

  // Only skipped paths: no ids, no statuses, no pop-over.
  api->answer("/in/a.txt", mf::add_status::Skipped{"unsupported"});
  const McpReply skipped =
      c.call_tool("tarnwhistle_process_files", {{"files", {"/in/a.txt", "/in/a.txt"}}});
  EXPECT_EQ(skipped.result()["isError"], false) << skipped.data;
  // The null members are part of what is expected: a skipped path has "currentFile" and "fileId"
  // present and null, not left out.
  const Json item = {{"addStatus", {{"reason", "unsupported"}, {"type", "Skipped"}}},
                     {"currentFile", nullptr},
                     {"fileId", nullptr},
                     {"inputFileAbsolutePath", "/in/a.txt"}};
  EXPECT_EQ(structured(skipped), (Json{{"files", {item, item}}}));
  EXPECT_EQ(text_of(skipped),
            "Accepted 2 file(s). Poll tarnwhistle_list_files to observe progress.");
  EXPECT_EQ(popovers(), 0u);
  // Two paths in one call make one entry, so the files are handed in together and not one at a
  // time.
  ASSERT_EQ(api->sources().size(), 1u);
  EXPECT_EQ(api->sources()[0], mf::MediaFileSource(mf::source::McpServer{}));

  // An existing file counts for the pop-over only while the setting is on.
  api->track(fake_file("file_9", "/in/b.mp4"));
  // The id is that of the file tracked just before, so the status read finds it and "currentFile"
  // is filled.
  api->answer("/in/b.mp4", mf::add_status::AlreadyExists{"file_9"});
  s_.setting("embedded_webserver_mcp_show_popover_enabled", "false");
  const McpReply exists = c.call_tool("tarnwhistle_process_files", {{"files", {"/in/b.mp4"}}});
  EXPECT_EQ(structured(exists)["files"][0]["fileId"], "file_9") << exists.data;
  EXPECT_EQ(structured(exists)["files"][0]["currentFile"]["inputFileSize"], 7);
  EXPECT_EQ(popovers(), 0u);
  s_.setting("embedded_webserver_mcp_show_popover_enabled", "true");
  // The same request as before with just the setting changed, so the move from 0 to 1 pop-overs is
  // due to the setting.
  c.call_tool("tarnwhistle_process_files", {{"files", {"/in/b.mp4"}}});
  EXPECT_EQ(popovers(), 1u);

  struct Failure {
    std::string name;
    std::function<void()> arrange;
    std::string key;
  };
  // The order of the rows matters. The second one clears the first failure before it sets its own;
  // otherwise the intake would fail again and the status read would never be reached.
  const Failure failures[] = {
      {"handler", [&] { api->fail_handle = "media-files-handler-state-poisoned"; },
       "mcp-process-files-handle-error"},
      {"statuses",
       [&] {
         api->fail_handle.reset();
         api->fail_jobs = "engine-jobs-get-raw-poisoned-error";
       },
       "mcp-process-files-statuses-error"},
  };
  for (const auto& f : failures) {
    f.arrange();
    ScopedRecordingReports reports;
    // Taken anew for each row, because the API keeps what earlier calls handed in.
    const std::size_t handed = api->handed().size();
    const McpReply r = c.call_tool("tarnwhistle_process_files", {{"files", {"/in/c.mp4"}}});
    EXPECT_EQ(r.message["error"], (Json{{"code", -32603}, {"message", f.key}})) << r.data;
    EXPECT_THAT(reports.keys(), ElementsAre(f.key)) << f.name;
    // The files were handed in before the failure and stay so.
    EXPECT_EQ(api->handed().size(), handed + 1) << f.name;
  }
}

TEST(McpProcessFilesItemsTest, ItemsFollowTheRequestAndLeaveOutUnansweredPaths) {
  const mf::FileStatus one{.id = "file_1", .input_path = "/a"};
  const std::map<std::string, mf::FileAddStatus> added = {
      {"/a", mf::add_status::Added{"file_1"}},
      {"/b", mf::add_status::AlreadyExists{"file_2"}},
      {"/c", mf::add_status::Skipped{"no"}}};
  // "/x" has no add status, so five paths give four items, in the order of the request and not of
  // the map. A status is supplied for "file_1" alone, which leaves "file_2" with an id and no
  // status.
  const auto items =
      mcp_process_files_response_items({"/c", "/x", "/a", "/b", "/a"}, added, {{"file_1", one}});
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[0],
            (ProcessFilesToolResponseItem{"/c", added.at("/c"), std::nullopt, std::nullopt}));
  EXPECT_EQ(items[1], (ProcessFilesToolResponseItem{"/a", added.at("/a"), "file_1", one}));
  // An id without a status has no current file.
  EXPECT_EQ(items[2], (ProcessFilesToolResponseItem{"/b", added.at("/b"), "file_2", std::nullopt}));
  EXPECT_EQ(items[3], items[1]);
}

TEST(McpFileStatusTest, TheValueFormSortsEveryObjectAndWritesANonFinitePercentageAsNull) {
  const ext::engine::JobStage stage{"encode", 1, 3, "video-a"};
  // The rows cover a percentage that is NaN and one that is infinite, an error with output, a
  // main-window source, a completed job and progress without a percentage. They are chosen for
  // their nested objects, since the order has to hold at every depth and not just at the top.
  const mf::FileStatus statuses[] = {
      {.id = "f",
       .input_path = "/a",
       .status = mf::status::Processing{mf::progress::Determinate{std::nanf("")}, stage}},
      {.id = "f",
       .status =
           mf::status::Processing{mf::progress::Determinate{std::numeric_limits<float>::infinity()},
                                  stage}},
      {.id = "f",
       .output_files = std::vector<ext::engine::OutputFileInfo>{{"/o.mp4", 9}},
       .status = mf::status::Error{"boom",
                                   ext::engine::JobErrorKind::invalid_frame_rate,
                                   stage,
                                   std::nullopt,
                                   {"out"},
                                   {"err"}},
       .file_source = mf::source::MainWindow{true}},
      {.id = "f", .status = mf::status::Completed{stage, 12}},
      {.id = "f", .status = mf::status::Processing{mf::progress::Indeterminate{}, stage}},
  };
  // A new string and writer for each row, so that the text parsed below is one JSON value.
  for (const auto& status : statuses) {
    std::string out;
    wire::Writer w(out);
    mf::serialize_file_status(w, status);
    EXPECT_TRUE(members_in_byte_order(out)) << out;
    // The same values as the record form.
    EXPECT_EQ(Json::parse(out), mf::to_json_value(status)) << out;
  }
  std::string out;
  wire::Writer w(out);
  // The first row is the one with NaN. JSON has no such number, so the exact text is pinned here:
  // the member stays and its value is null.
  mf::serialize_file_status(w, statuses[0]);
  EXPECT_THAT(out, HasSubstr(R"("progress":{"percentage":null,"type":"determinate"})"));
}

}  // namespace
}  // namespace tw::features::mcpserver
