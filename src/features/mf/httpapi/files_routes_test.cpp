// "/v1/files" on a real loopback server behind the bearer check, with Debian's curl holding the
// secret from a real encrypted store, and the test form of the handler's operations: the body
// rejections, how bodies read into items, GET's statuses and POST's answers.
#include "features/mf/httpapi/files_routes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "features/analytics/report.h"
#include "features/mf/httpapi/server_test_support.h"

namespace tw::features::mf::httpapi {
namespace {

using testing::ApiServer;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using webserver::testing::CurlAnswer;
using webserver::testing::RawClient;
using Json = nlohmann::json;

// Parsing is told not to throw, so a body that is not JSON gives a value that is no object and
// falls through to the marked text. A failed comparison then shows the raw body, and the
// documentation test looks for that marker.
std::string error_of(const CurlAnswer& a) {
  auto body = Json::parse(a.body, nullptr, false);
  return body.is_object() && body.contains("error") ? body["error"].get<std::string>()
                                                    : "(no error body) " + a.body;
}

// The size of 1234, the video type and the source appear again in the exact member text that the
// GET test expects, so a change here has to be made there too.
MediaFile tracked(std::string id, std::string path) {
  return MediaFile{.id = std::move(id),
                   .input_path = std::move(path),
                   .input_file_size = 1234,
                   .media_type = MediaType::video,
                   .source = source::EmbeddedWebServer{}};
}

// GoogleTest builds a new fixture for every test, so each one starts with its own server, no
// tracked files and call counts at zero.
class FilesRoutesTest : public ::testing::Test {
 protected:
  ApiServer s_;
};

// Sends bodies that must be refused, then checks that none of them touched the handler's
// operations and that the same server still answers good requests.
TEST_F(FilesRoutesTest, BodyRejectionsReachNothingAndTheServerGoesOn) {
  // The process id keeps test runs going on at the same time from writing each other's files.
  const std::string scratch =
      ::testing::TempDir() + "/tw-files-routes-body-" + std::to_string(::getpid());
  {
    // One byte over the limit, the smallest body that must be refused for its size. The inner
    // scope closes the file, so its content is written out before curl reads it.
    std::ofstream big(scratch, std::ios::binary);
    big << std::string(webserver::kMaxBodyBytes + 1, ' ');
  }
  // The 128th bracket is the one refused. With one character to a level it stands at column 128,
  // which is the column the error must name.
  std::string deep = std::string(128, '[') + std::string(128, ']');
  // Far past the limit, as a hostile client would send it: refused while the text is read, so that
  // nothing copies or walks it recursively.
  const std::string deep_objects = scratch + "-objects";
  const std::string deep_arrays = scratch + "-arrays";
  {
    std::ofstream objects(deep_objects, std::ios::binary);
    // Each level is the nine characters of {"files": so the 128th brace stands at column 127 * 9 +
    // 1 = 1144, the column expected below. The remaining levels show that reading stops there,
    // however deep the text goes.
    for (int i = 0; i < 55'000; ++i)
      objects << R"({"files":)";
    objects << "1" << std::string(55'000, '}');
    std::ofstream arrays(deep_arrays, std::ios::binary);
    arrays << std::string(100'000, '[') << std::string(100'000, ']');
  }
  // The first item is good and the second has a type in the wrong letter case, so the error has to
  // name files[1]. The opening brace of that directory object is the 90th character, hence column
  // 90 in the expected text.
  const std::string second_saved =
      R"({"files":[{"inputFileAbsolutePath":"/a"},)"
      R"({"inputFileAbsolutePath":"/b","outputDirectory":{"type":"savedPresets"}}]})";
  struct Row {
    std::optional<std::string> content_type;  // none: no Content-Type header
    std::string body;
    int status;
    std::string error;  // the whole text, or its beginning when `prefix`
    bool prefix = false;
    // Further pieces the error must contain, for rows where the beginning alone would not tell
    // which fault was found.
    std::vector<std::string> naming = {};
  };
  // The rows run through the stages of refusal: 415 for the media type, 400 for text that is not
  // JSON, 422 for JSON of the wrong shape and 413 for size. Columns name the start of the value at
  // fault, so a missing or duplicate `files` points at column 1, the outer object, and a map in
  // place of the list at column 10.
  const Row rows[] = {
      {"text/plain", R"({"files":[]})", 415,
       "Expected request with `Content-Type: application/json`"},
      {std::nullopt, R"({"files":[]})", 415,
       "Expected request with `Content-Type: application/json`"},
      {"application/xml", R"({"files":[]})", 415,
       "Expected request with `Content-Type: application/json`"},
      {"application/json", "", 400, "Failed to parse the request body as JSON: ", true},
      {"application/json",
       "{} x",
       400,
       "Failed to parse the request body as JSON: ",
       true,
       {"line 1, column 4"}},
      {"application/json", deep, 400,
       "Failed to parse the request body as JSON: recursion limit exceeded at line 1 column 128"},
      {"application/json", "@" + deep_objects, 400,
       "Failed to parse the request body as JSON: recursion limit exceeded at line 1 column 1144"},
      {"application/json", "@" + deep_arrays, 400,
       "Failed to parse the request body as JSON: recursion limit exceeded at line 1 column 128"},
      {"application/json", "{}", 422,
       "Failed to deserialize the JSON body into the target type: missing field `files` at line 1 "
       "column 1"},
      {"application/json", second_saved, 422,
       "Failed to deserialize the JSON body into the target type: files[1].outputDirectory: "
       "unknown variant `savedPresets`, expected one of `SavedPresets`, `InputFileDirectory`, "
       "`CustomDirectory` at line 1 column 90"},
      {"application/json",
       R"({"files":[{"inputFileAbsolutePath":"/a","outputDirectory":{"type":"CustomDirectory"}}]})",
       422,
       "Failed to deserialize the JSON body into the target type: ",
       true,
       {"files[0].outputDirectory: missing field `absolutePath`"}},
      {"application/json", R"({"files":[],"files":[]})", 422,
       "Failed to deserialize the JSON body into the target type: duplicate field `files` at line "
       "1 column 1"},
      {"application/json", R"({"files":{}})", 422,
       "Failed to deserialize the JSON body into the target type: files: invalid type: map, "
       "expected a sequence at line 1 column 10"},
      {"application/json", "@" + scratch, 413,
       "Failed to buffer the request body: length limit exceeded"},
  };
  for (const Row& row : rows) {
    // The option --data-binary sends the bytes unaltered, and a leading @ makes curl take them
    // from the named file, which is how the large bodies are sent.
    std::vector<std::string> args{"-X", "POST", "--data-binary", row.body, s_.url("/v1/files")};
    // A header name with nothing after the colon makes curl leave the header out. Without it curl
    // would add its own form type, and the row for a missing header would test something else.
    args.insert(args.begin(), {"-H", row.content_type ? "Content-Type: " + *row.content_type
                                                      : std::string("Content-Type:")});
    const CurlAnswer a = s_.curl_api(args);
    // Some bodies are long, so failure messages show just their first 80 characters.
    const std::string what = row.body.substr(0, 80);
    EXPECT_EQ(a.status, row.status) << what;
    EXPECT_EQ(a.header("content-type"), "application/json") << what;
    if (row.prefix)
      EXPECT_THAT(error_of(a), StartsWith(row.error)) << what;
    else
      EXPECT_EQ(error_of(a), row.error) << what;
    for (const auto& part : row.naming)
      EXPECT_THAT(error_of(a), HasSubstr(part)) << what;
  }
  // Checked once after the whole table, since a single call from any row would leave the count
  // above zero.
  EXPECT_EQ(s_.api->calls(), 0u);
  for (const auto& file : {scratch, deep_objects, deep_arrays})
    std::filesystem::remove(file);

  // A body the client cuts short: the head announces more than it sends, then it stops sending.
  RawClient raw(s_.port);
  // Written by hand because curl would announce the true length. The head promises 100 bytes and
  // 10 follow, so the server is left waiting for 90 more.
  ASSERT_TRUE(raw.send(std::string("POST /v1/files HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer ") +
                       testing::kApiSecret +
                       "\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n"
                       R"({"files":[)"));
  // Closes the sending direction alone: the server sees the body end early, while the connection
  // stays open for its answer.
  raw.shutdown_send();
  const std::string answer = raw.read_all();
  EXPECT_THAT(answer, StartsWith("HTTP/1.1 400"));
  EXPECT_THAT(answer, HasSubstr(R"({"error":"Failed to buffer the request body: )"));
  EXPECT_EQ(s_.api->calls(), 0u);

  // Still serving, and a JSON media type with parameters or a +json suffix passes.
  for (const char* type :
       {"application/json; charset=utf-8", "application/vnd.test+json", "Application/JSON"}) {
    // An empty list has no item that could fail, so the status depends on the media type alone.
    // The last type shows that letter case does not matter.
    const CurlAnswer ok = s_.post_files(R"({"files":[]})", type);
    EXPECT_EQ(ok.status, 200) << type;
    EXPECT_EQ(ok.body, R"({"files":{}})") << type;
  }
}

// Compares what the fake was handed, written back as JSON, with the text expected for each body,
// so it covers both the reading of the fields and the order of the items.
TEST_F(FilesRoutesTest, BodiesReadIntoTheItemsHandedOnInOrder) {
  // `rest` is either empty or starts with its own comma, because it is put straight after the path
  // member.
  auto item = [](std::string rest) {
    return R"({"inputFileAbsolutePath":"/in/a.mp4")" + rest + "}";
  };
  // An item that leaves every choice open. Absent members and members given as null read the same,
  // and both are written back as null.
  constexpr char kDeferring[] =
      R"({"inputFileAbsolutePath":"/in/a.mp4","outputDirectory":null,"outputFileName":null,)"
      R"("inputFileBehaviour":null,"presets":null})";
  struct Row {
    std::string body;
    std::string items;  // what process_files was given, written back
  };
  // The expected text shows what reading keeps. Unknown members are dropped at every level, such
  // as the path beside SavedPresets, and members come back in the writer's order, so a directory
  // given with its path first returns with its type first. Presets pass through as whatever JSON
  // they were: an object, a string or a list.
  const Row rows[] = {
      {R"({"files":[]})", "[]"},
      {R"({"files":[)" + item("") + "]}", std::string("[") + kDeferring + "]"},
      {R"({"files":[)" + item(R"(,"outputDirectory":null,"outputFileName":null,"presets":null)") +
           "]}",
       std::string("[") + kDeferring + "]"},
      {R"({"files":[)" +
           item(R"(,"outputDirectory":{"type":"SavedPresets","absolutePath":"/x"},)"
                R"("outputFileName":{"type":"SavedPresets","name":"n"},)"
                R"("inputFileBehaviour":{"type":"SavedPresets","x":1})") +
           "]}",
       R"([{"inputFileAbsolutePath":"/in/a.mp4","outputDirectory":{"type":"SavedPresets"},)"
       R"("outputFileName":{"type":"SavedPresets"},"inputFileBehaviour":{"type":"SavedPresets"},)"
       R"("presets":null}])"},
      {R"({"files":[)" +
           item(R"(,"outputDirectory":{"type":"InputFileDirectory"},)"
                R"("outputFileName":{"type":"BuildFromPattern","pattern":"{input} x"},)"
                R"("inputFileBehaviour":{"type":"Keep"},"presets":{})") +
           "," +
           item(
               R"(,"outputDirectory":{"absolutePath":"/out","type":"CustomDirectory"},)"
               R"("outputFileName":{"type":"CustomName","name":"../escape"},)"
               R"("inputFileBehaviour":{"type":"MoveToTrash"},"presets":{"quality":{"type":"low"}})") +
           "]}",
       R"([{"inputFileAbsolutePath":"/in/a.mp4","outputDirectory":{"type":"InputFileDirectory"},)"
       R"("outputFileName":{"type":"BuildFromPattern","pattern":"{input} x"},)"
       R"("inputFileBehaviour":{"type":"Keep"},"presets":{}},)"
       R"({"inputFileAbsolutePath":"/in/a.mp4","outputDirectory":{"type":"CustomDirectory",)"
       R"("absolutePath":"/out"},"outputFileName":{"type":"CustomName","name":"../escape"},)"
       R"("inputFileBehaviour":{"type":"MoveToTrash"},"presets":{"quality":{"type":"low"}}}])"},
      {R"({"files":[)" + item(R"(,"presets":"high")") + "," + item(R"(,"presets":[1,2.5])") + "]}",
       R"([{"inputFileAbsolutePath":"/in/a.mp4","outputDirectory":null,"outputFileName":null,)"
       R"("inputFileBehaviour":null,"presets":"high"},{"inputFileAbsolutePath":"/in/a.mp4",)"
       R"("outputDirectory":null,"outputFileName":null,"inputFileBehaviour":null,)"
       R"("presets":[1,2.5]}])"},
      {R"({"extra":{"deep":[1]},"files":[)" + item(R"(,"unknown":true)") + "],\"more\":null}",
       std::string("[") + kDeferring + "]"},
  };
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const CurlAnswer a = s_.post_files(rows[i].body);
    EXPECT_EQ(a.status, 200) << rows[i].body << "\n" << a.body;
    const auto processed = s_.api->processed();
    // Every accepted request adds one entry, even the empty list, so after row i there are i + 1.
    // The test stops if not, since the last entry would then belong to another row or not exist.
    ASSERT_EQ(processed.size(), i + 1);
    EXPECT_EQ(wire::write_json(processed.back()), rows[i].items) << rows[i].body;
  }
}

// Checks the JSON for no files and for two, then that HEAD gives the same head as GET.
TEST_F(FilesRoutesTest, GetAnswersTheStatusesByIdAndHeadTheSameWithoutABody) {
  const CurlAnswer empty = s_.curl_api({s_.url("/v1/files")});
  EXPECT_EQ(empty.status, 200);
  EXPECT_EQ(empty.header("content-type"), "application/json");
  EXPECT_EQ(empty.body, R"({"files":{}})");

  // Tracked without a job, this file must be reported as idle, while file_a below has a pending
  // one.
  s_.api->track(tracked("file_b", "/in/b.mp4"));
  s_.api->track(tracked("file_a", "/in/a.mp4"), ext::engine::Job(ext::engine::JobPending{}));
  const CurlAnswer two = s_.curl_api({s_.url("/v1/files")});
  EXPECT_EQ(two.status, 200);
  // Parsed rather than compared as text, because this test is about the values. The byte-for-byte
  // form is left to the next test.
  const Json files = Json::parse(two.body)["files"];
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files["file_a"]["id"], "file_a");
  EXPECT_EQ(files["file_a"]["inputPath"], "/in/a.mp4");
  // A pending job is reported as processing that has not started its first stage.
  EXPECT_EQ(files["file_a"]["status"]["type"], "processing");
  EXPECT_EQ(files["file_b"]["status"], Json::parse(R"({"type":"idle"})"));
  EXPECT_EQ(files["file_b"]["fileSource"], Json::parse(R"({"type":"EMBEDDED_WEB_SERVER"})"));
  // Comparing the whole dump also catches a member too many. The names are in alphabetical order
  // because nlohmann::json sorts them, not because the server sends them so.
  EXPECT_EQ(files["file_b"].dump(),
            R"({"fileSource":{"type":"EMBEDDED_WEB_SERVER"},"id":"file_b","inputFileSize":1234,)"
            R"("inputPath":"/in/b.mp4","mediaType":"video","outputFiles":null,)"
            R"("status":{"type":"idle"}})");

  const CurlAnswer head = s_.curl_api({"-I", s_.url("/v1/files")});
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("content-type"), "application/json");
  // HEAD must announce the length GET would send. Nothing was tracked since `two` was fetched, so
  // its body gives that length.
  EXPECT_EQ(head.header("content-length"), std::to_string(two.body.size()));
  RawClient raw(s_.port);
  // With -I curl would not show a body sent by mistake, so the bytes are read from a plain socket.
  // Asking the server to close the connection gives the read an end.
  raw.send(std::string("HEAD /v1/files HTTP/1.1\r\nHost: x\r\nConnection: close\r\n") +
           "Authorization: Bearer " + testing::kApiSecret + "\r\n\r\n");
  const std::string answer = raw.read_all();
  EXPECT_THAT(answer, StartsWith("HTTP/1.1 200 "));
  EXPECT_TRUE(answer.ends_with("\r\n\r\n"));  // the head alone
}

// Each answer is the generic text of the statuses as they are at that moment, after files came,
// went and changed, whatever answers came before it.
TEST_F(FilesRoutesTest, EveryGetAnswersTheCurrentStatusesTextByteForByte) {
  // The statuses are read from the fake again at each call and written by the general writer, so
  // the route's own piecewise writer is checked against separate code.
  const auto expected = [&] {
    return wire::write_json(GetFilesResponse{*mf_api_get_file_statuses(*s_.api, {})});
  };
  // Tracked in the order b, a, while the statuses are kept in a map sorted by id, so the text has
  // to list file_a first.
  s_.api->track(tracked("file_b", "/in/b.mp4"));
  s_.api->track(tracked("file_a", "/in/a.mp4"), ext::engine::Job(ext::engine::JobPending{}));
  EXPECT_EQ(s_.curl_api({s_.url("/v1/files")}).body, expected());
  s_.api->track(tracked("file_c", "/in/c.mp4"));
  // The same id again, now with a running job, so the text of a member already answered has to
  // change along with the new file_c.
  s_.api->track(tracked("file_a", "/in/a.mp4"),
                ext::engine::Job(ext::engine::JobRunning{
                    "file_a", "/in/a.mp4", ext::engine::JobProgressDeterminate{40},
                    ext::engine::JobStage{"encode", 0, 1, std::nullopt}}));
  EXPECT_EQ(s_.curl_api({s_.url("/v1/files")}).body, expected());
  s_.api->untrack("file_b");
  EXPECT_EQ(s_.curl_api({s_.url("/v1/files")}).body, expected());
  s_.api->untrack("file_a");
  s_.api->untrack("file_c");
  // With no statuses the route's writer joins just its opening and closing pieces. The expected
  // text is spelled out here, so the check does not rest on the general writer.
  EXPECT_EQ(s_.curl_api({s_.url("/v1/files")}).body, R"({"files":{}})");
}

// With a change count, a list nothing changed in is answered from the text written last, without
// reading a record; a change, or one that landed while the records were read, writes it afresh.
TEST_F(FilesRoutesTest, AnUnchangedListIsAnsweredFromItsLastTextUntilSomethingChanges) {
  const auto expected = [&] {
    return wire::write_json(GetFilesResponse{*mf_api_get_file_statuses(*s_.api, {})});
  };
  // Set before the first file is tracked, so the count covers every change this test makes.
  s_.api->count_changes = true;
  s_.api->track(tracked("file_a", "/in/a.mp4"), ext::engine::Job(ext::engine::JobPending{}));
  const std::string first = s_.curl_api({s_.url("/v1/files")}).body;
  EXPECT_EQ(first, expected());
  // Taken after expected(), which reads the fake itself. Any rise seen below can then come only
  // from the second GET.
  const std::size_t reads = s_.api->calls();
  EXPECT_EQ(s_.curl_api({s_.url("/v1/files")}).body, first);
  // Equal text alone would not prove that the kept answer was used, since reading the records
  // again gives the same bytes. The unchanged call count does.
  EXPECT_EQ(s_.api->calls(), reads);

  // A change after the text was kept must make the next GET write it anew, with file_b in it.
  s_.api->track(tracked("file_b", "/in/b.mp4"));
  const std::string second = s_.curl_api({s_.url("/v1/files")}).body;
  EXPECT_NE(second, first);
  EXPECT_EQ(second, expected());

  // Makes a change land while the third GET reads the records. That answer is still sent, but its
  // text may already be out of date and must not be kept.
  s_.api->change_while_reading = true;
  s_.api->track(tracked("file_c", "/in/c.mp4"));
  const std::string third = s_.curl_api({s_.url("/v1/files")}).body;
  // Turned off before the fourth GET, so that its reading is not disturbed in turn.
  s_.api->change_while_reading = false;
  // Counted between the third answer and the fourth. Both must have the same text, so the calls
  // made in between are the sign that the fourth was read afresh.
  const std::size_t before = s_.api->calls();
  const std::string fourth = s_.curl_api({s_.url("/v1/files")}).body;
  EXPECT_GT(s_.api->calls(), before);  // the text seen mid-change was not kept
  EXPECT_EQ(third, expected());
  EXPECT_EQ(fourth, expected());
}

// The statuses are put together from the tracked files and the jobs. Each of the two reads is made
// to fail in turn, and both must give the same answer.
TEST_F(FilesRoutesTest, AFailedCopyAnswers500WithItsReportAndReportsNothing) {
  for (bool jobs : {false, true}) {
    analytics::ScopedRecordingReports reports;
    // Both failures are cleared first, so that the second pass fails on the jobs alone and not on
    // what the first pass left set.
    s_.api->fail_tracked_files.reset();
    s_.api->fail_jobs.reset();
    (jobs ? s_.api->fail_jobs : s_.api->fail_tracked_files) = "state-lock-failed";
    const CurlAnswer a = s_.curl_api({s_.url("/v1/files")});
    EXPECT_EQ(a.status, 500);
    // The text has three layers: the route's own words, the name of the step that failed, and
    // under "Caused by" the error the fake was given.
    EXPECT_EQ(error_of(a),
              "Failed to get files statuses: mf-api-get-file-statuses\n\nCaused by:\n    "
              "state-lock-failed");
    EXPECT_TRUE(reports.keys().empty());
  }
}

// Follows POST through each outcome on one server: an empty list, refused paths, mixed answers,
// the pop-over setting and a failing handler. The steps build on each other, since handed requests
// and pop-over calls add up.
TEST_F(FilesRoutesTest, PostAnswersWhatTheHandlerDidWithEachPath) {
  using popover::testing::ManagerCall;
  using popover::testing::ShowAfterFilesAdded;
  // An empty list is not turned away early: it goes through to the handler, and this is the one
  // request counted as handed below.
  const CurlAnswer none = s_.post_files(R"({"files":[]})");
  EXPECT_EQ(none.status, 200);
  EXPECT_EQ(none.body, R"({"files":{}})");

  const CurlAnswer relative = s_.post_files(R"({"files":[{"inputFileAbsolutePath":"clip.mp4"}]})");
  EXPECT_EQ(relative.status, 400);
  EXPECT_EQ(relative.body, R"({"error":"Path is not absolute: 'clip.mp4'"})");
  // The first path is good, but the paths are checked together before anything is handed on, so
  // one bad path holds back the whole request.
  const CurlAnswer second_fails = s_.post_files(
      R"({"files":[{"inputFileAbsolutePath":"/in/a.mp4"},{"inputFileAbsolutePath":"b.mp4"}]})");
  EXPECT_EQ(second_fails.status, 400);
  EXPECT_EQ(error_of(second_fails), "Path is not absolute: 'b.mp4'");
  // Only the empty request reached the handler.
  EXPECT_EQ(s_.api->handed().size(), 1u);

  // Sets the fake's answer for these two paths. A path without one, such as /in/new.mp4, is
  // answered as added.
  s_.api->answer("/in/old.mp4", add_status::Skipped{"unsupported"});
  s_.api->answer("/in/known.mp4", add_status::AlreadyExists{"file_k"});
  const CurlAnswer skipped =
      s_.post_files(R"({"files":[{"inputFileAbsolutePath":"/in/old.mp4"}]})");
  EXPECT_EQ(skipped.status, 200);
  EXPECT_EQ(skipped.body, R"({"files":{"/in/old.mp4":{"type":"Skipped","reason":"unsupported"}}})");
  EXPECT_TRUE(s_.popover->calls().empty());

  // The setting unset, then false: no pop-over; true: one per request that added anything.
  const std::string two = R"({"files":[{"inputFileAbsolutePath":"/in/known.mp4"},)"
                          R"({"inputFileAbsolutePath":"/in/new.mp4"}]})";
  for (const std::optional<std::string>& setting :
       {std::optional<std::string>(), std::optional<std::string>("false")}) {
    s_.settings.set(usersettings::kEmbeddedWebserverHttpApiShowPopoverKey, setting);
    const CurlAnswer a = s_.post_files(two);
    EXPECT_EQ(a.status, 200);
    // Expected on both passes, because the setting affects the pop-over and not the answer.
    EXPECT_EQ(a.body, R"({"files":{"/in/known.mp4":{"type":"AlreadyExists","id":"file_k"},)"
                      R"("/in/new.mp4":{"type":"Added","id":"file_2"}}})");
  }
  EXPECT_TRUE(s_.popover->calls().empty());
  s_.settings.put(usersettings::kEmbeddedWebserverHttpApiShowPopoverKey, "true");
  EXPECT_EQ(s_.post_files(two).status, 200);
  // One call for a request with two paths: the pop-over is shown per request, not per file.
  EXPECT_EQ(s_.popover->calls(), std::vector<ManagerCall>{ShowAfterFilesAdded{}});
  // Repeats the skipped path with the setting on. The list of calls stays at one, so it is the
  // skipping that holds the pop-over back here.
  EXPECT_EQ(s_.post_files(R"({"files":[{"inputFileAbsolutePath":"/in/old.mp4"}]})").status, 200);
  EXPECT_EQ(s_.popover->calls(), std::vector<ManagerCall>{ShowAfterFilesAdded{}});

  analytics::ScopedRecordingReports reports;
  // The paths still pass the check, and the failure comes from the handler afterwards. That is why
  // the status is 500 and not the 400 of a bad path.
  s_.api->fail_handle = "intake-refused";
  const CurlAnswer failed = s_.post_files(two);
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(error_of(failed),
            "Failed to handle files: handle-new-files-failed\n\nCaused by:\n    intake-refused");
  EXPECT_TRUE(reports.keys().empty());
  // Still the single call from before: with the setting on, a failed request must not show the
  // pop-over.
  EXPECT_EQ(s_.popover->calls().size(), 1u);
}

TEST_F(FilesRoutesTest, TheRoutesAreGuardedAndCarryNoCrossOriginHeaders) {
  // Plain curl sends no secret, unlike curl_api.
  const CurlAnswer no_token = webserver::testing::curl({s_.url("/v1/files")});
  EXPECT_EQ(no_token.status, 401);
  const CurlAnswer options_no_token =
      webserver::testing::curl({"-X", "OPTIONS", s_.url("/v1/files")});
  // The bearer check comes before the choice of method. Without the secret even a method the path
  // lacks gets 401, and with it the same request gets 405.
  EXPECT_EQ(options_no_token.status, 401);
  EXPECT_EQ(options_no_token.body, R"({"error":"Invalid bearer token"})");
  const CurlAnswer options = s_.curl_api({"-X", "OPTIONS", s_.url("/v1/files")});
  EXPECT_EQ(options.status, 405);
  // HEAD is listed although the route names just GET and POST, because a GET route answers HEAD
  // too.
  EXPECT_EQ(options.header("allow"), "GET,HEAD,POST");
  const CurlAnswer post_no_token =
      webserver::testing::curl({"-X", "POST", "-H", "Content-Type: application/json", "-d",
                                R"({"files":[]})", s_.url("/v1/files")});
  EXPECT_EQ(post_no_token.status, 401);
  EXPECT_EQ(s_.api->calls(), 0u);
  for (const CurlAnswer* a : {&no_token, &options_no_token, &options, &post_no_token})
    for (const auto& [name, value] : a->headers)
      EXPECT_FALSE(name.starts_with("access-control-")) << name;
}

// Every answer the routes give is one their operations document, with an `ErrorResponse` body
// wherever the answer has one: a client reading the document meets no status it does not name.
TEST_F(FilesRoutesTest, EveryAnswerTheRoutesGiveIsDocumented) {
  const std::string big =
      ::testing::TempDir() + "/tw-files-routes-documented-" + std::to_string(::getpid());
  // The stream is a temporary that closes at the end of this statement, so the file is complete
  // before curl opens it.
  std::ofstream(big, std::ios::binary) << std::string(webserver::kMaxBodyBytes + 1, ' ');
  // Stays set for the whole table. It turns the authorized GET into a 500, and the other rows are
  // refused before any status is read.
  s_.api->fail_tracked_files = "media-files-handler-state-poisoned";
  const std::vector<std::string> json = {"-H", "Content-Type: application/json"};
  struct Row {
    std::string path;
    std::string method;
    std::vector<std::string> args;  // besides the method and the URL
    int status;
    // When false the row is sent with plain curl, to get the 401.
    bool token = true;
  };
  // Failures alone, for both paths of the API. The updates route is asked with GET and a JSON
  // body, so it has the same body refusals as POST.
  const Row rows[] = {
      {"/v1/files", "get", {}, 401, false},
      {"/v1/files", "get", {}, 500},
      {"/v1/files", "post", {}, 401, false},
      {"/v1/files", "post", {"-H", "Content-Type: text/plain", "-d", "{}"}, 415},
      {"/v1/files", "post", {"-H", "Content-Type: application/json", "-d", "{"}, 400},
      {"/v1/files", "post", {"-H", "Content-Type: application/json", "-d", "{}"}, 422},
      {"/v1/files",
       "post",
       {"-H", "Content-Type: application/json", "--data-binary", "@" + big},
       413},
      {"/v1/files",
       "post",
       {"-H", "Content-Type: application/json", "-d",
        R"({"files":[{"inputFileAbsolutePath":"relative"}]})"},
       400},
      {"/v1/files", "delete", {}, 405},
      {"/v1/files-updates", "get", {}, 401, false},
      {"/v1/files-updates", "get", {"-H", "Content-Type: text/plain", "-d", "{}"}, 415},
      {"/v1/files-updates", "get", {"-H", "Content-Type: application/json", "-d", "{"}, 400},
      {"/v1/files-updates", "get", {"-H", "Content-Type: application/json", "-d", "{}"}, 422},
      {"/v1/files-updates",
       "get",
       {"-H", "Content-Type: application/json", "--data-binary", "@" + big},
       413},
      {"/v1/files-updates", "put", {}, 405},
  };
  for (const Row& row : rows) {
    // The method is always named, because curl would send POST by itself once a row has a body.
    std::vector<std::string> args = {"-X", row.method};
    // The API document names methods in lower case and HTTP in upper case, so the row keeps the
    // first form and the argument is converted. The cast is there because toupper is undefined for
    // negative characters.
    for (auto& c : args[1])
      c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    args.insert(args.end(), row.args.begin(), row.args.end());
    args.push_back(s_.url(row.path));
    const CurlAnswer a = row.token ? s_.curl_api(args) : webserver::testing::curl(args);
    const std::string what = row.method + " " + row.path + " " + std::to_string(row.status);
    // Stops at a wrong status, since the lookups below use the row's status and would then
    // describe an answer the server did not give.
    ASSERT_EQ(a.status, row.status) << what << ": " << a.body;
    // A method the path lacks has no operation: each of the path's operations names it.
    const auto& operations = s_.document["paths"][row.path];
    // A path missing from the document would give the loop below nothing to go through, and the
    // row would pass unchecked.
    ASSERT_FALSE(operations.empty()) << what;
    for (const auto& [method, operation] : operations.items()) {
      // For example, the 401 of a GET is looked up under `get` alone, while the 405 of DELETE on
      // "/v1/files" must stand under both `get` and `post`.
      if (row.status != 405 && method != row.method) continue;
      const auto& responses = operation["responses"];
      // Has to stop the test, because indexing a constant JSON object by a key it lacks is
      // undefined.
      ASSERT_TRUE(responses.contains(std::to_string(row.status))) << what << " in " << method;
      const auto& documented = responses[std::to_string(row.status)];
      if (a.body.empty()) {
        // An answer without a body must not be documented as having one.
        EXPECT_FALSE(documented.contains("content")) << what;
      } else {
        EXPECT_EQ(documented["content"]["application/json"]["schema"]["$ref"],
                  "#/components/schemas/ErrorResponse")
            << what;
        // The document is held to the real answer: the body must carry an `error` member, or
        // error_of returns its marker.
        EXPECT_THAT(error_of(a), ::testing::Not(StartsWith("(no error body)"))) << what;
      }
    }
  }
  std::filesystem::remove(big);
}

}  // namespace
}  // namespace tw::features::mf::httpapi
