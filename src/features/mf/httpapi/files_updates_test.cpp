// "/v1/files-updates" on a real loopback server behind the bearer check, with the secret in a real
// encrypted store, "media-handler-files" payloads sent on the shell's event bus as the handler's
// emitter writes them, and a raw socket client that parses the event frames (and curl -N).
#include "features/mf/httpapi/files_updates.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include "features/analytics/report.h"
#include "features/mf/httpapi/files_event.h"
#include "features/mf/httpapi/server_test_support.h"
#include "features/mf/media_files_status.h"
#include "features/webserver/error_response.h"
#include "support/wait_until.h"

namespace tw::features::mf::httpapi {
namespace {

using testing::ApiServer;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using webserver::testing::RawClient;
using Json = nlohmann::json;
using namespace std::chrono_literals;
using tw::testing::wait_until;

// The path is built from the id, so "file_a" gives "/in/file_a.mp4", which the literal JSON in the
// first test repeats. The default status is one the announcements keep, so a bare `dto("file_a")`
// is followed at once.
MediaFileDto dto(std::string id, MediaFileStatusDto status = status::Pending{},
                 std::optional<std::vector<OutputFileInfo>> outputs = std::nullopt) {
  MediaFileDto d;
  d.id = id;
  d.input_path = "/in/" + id + ".mp4";
  d.input_file_size = 100;
  d.presets_override = Json::object();
  d.output_files = std::move(outputs);
  d.status = std::move(status);
  d.file_source = source::EmbeddedWebServer{};
  return d;
}

// The payload the handler's emitter sends: a JSON string holding the map's sorted text.
Json payload(const std::vector<MediaFileDto>& files) {
  // Keyed by id, so the order of `files` has no effect on the text, and of two entries with the
  // same id only the first is kept.
  std::map<std::string, MediaFileDto> map;
  for (const auto& f : files)
    map.emplace(f.id, f);
  // `Json` built from a string is a JSON string value, not a parsed object. The reader refuses any
  // other kind of value.
  return Json(media_files_sorted_text(map));
}

// The data text a stream sends for these files.
std::string data_of(const std::vector<MediaFileDto>& files) {
  // Applies the same `file_status_of` step as the stream but not its rule for finished files, so a
  // test has to leave out the files it expects an announcement to drop.
  std::map<std::string, FileStatus> map;
  for (const auto& f : files)
    map.emplace(f.id, file_status_of(f));
  return media_files_sorted_text(map);
}

// The record carries neither status nor output files. The snapshot gets those from the job handed
// to `track` beside it.
MediaFile tracked(const MediaFileDto& d) {
  return MediaFile{.id = d.id,
                   .input_path = d.input_path,
                   .input_file_size = d.input_file_size,
                   .media_type = d.media_type,
                   .source = d.file_source};
}

const ext::engine::JobStage kStage{"s", 0, 1, std::nullopt};

// A stream read over a raw socket: the answer's head, then the chunked body split into frames.
class StreamClient {
 public:
  // Returns only once the answer's head has arrived. The handler registers its listener before it
  // returns the response, so whatever a test emits after constructing a client of an accepted
  // request is heard by that stream.
  StreamClient(std::uint16_t port, const std::string& body, const std::string& method = "GET",
               bool token = true)
      : raw_(port) {
    std::string request = method + " /v1/files-updates HTTP/1.1\r\nHost: x\r\n";
    if (token) request += std::string("Authorization: Bearer ") + testing::kApiSecret + "\r\n";
    request += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
               "\r\n\r\n" + body;
    raw_.send(request);
    while (buffer_.find("\r\n\r\n") == std::string::npos) {
      const std::string got = raw_.read_some();
      if (got.empty()) break;
      buffer_ += got;
    }
    const auto end = buffer_.find("\r\n\r\n");
    // The connection ended or went quiet before a whole head came. What did arrive is kept as the
    // head, so that a failing assertion shows it.
    if (end == std::string::npos) {
      head_ = std::move(buffer_);
      buffer_.clear();
      return;
    }
    // Keeps the line end of the last header, so a check for "name: value\r\n" matches whichever
    // header comes last. The erase then drops the blank line too, leaving in `buffer_` the first
    // bytes of the body that came along with the head.
    head_ = buffer_.substr(0, end + 2);
    buffer_.erase(0, end + 4);
    // A refusal's body has a length, not chunks: keep it whole.
    if (head_.find("chunked") == std::string::npos) {
      refusal_body_ = buffer_;
      buffer_.clear();
    }
  }
  const std::string& refusal_body() const { return refusal_body_; }
  const std::string& head() const { return head_; }

  // The next frame ("data: …\n\n" or ":\n\n"), or empty when the stream ended or went quiet.
  std::string frame() {
    // Chunks and frames need not line up: one chunk may hold several frames or part of one.
    // Complete frames are therefore taken from `body_` first, and another chunk is decoded only
    // when none is left. The JSON is compact, so two line feeds in a row occur only at the end of
    // a frame.
    for (;;) {
      if (auto end = body_.find("\n\n"); end != std::string::npos) {
        std::string f = body_.substr(0, end + 2);
        body_.erase(0, end + 2);
        return f;
      }
      if (!decode_chunk()) return {};
    }
  }
  // The next data frame's JSON text, skipping keep-alives.
  std::string data() {
    for (;;) {
      const std::string f = frame();
      if (f.empty()) return {};
      if (f == ":\n\n") continue;
      EXPECT_THAT(f, StartsWith("data: "));
      // The 8 is the six characters of "data: " plus the two closing line feeds: "data: {}\n\n"
      // has 10 characters, and `substr(6, 2)` gives "{}".
      return f.substr(6, f.size() - 8);
    }
  }
  RawClient& raw() { return raw_; }

 private:
  // Moves one whole chunk from `buffer_` to `body_`, reading from the socket as often as that
  // takes. False means that the body ended or no more bytes came.
  bool decode_chunk() {
    for (;;) {
      const auto line_end = buffer_.find("\r\n");
      if (line_end != std::string::npos) {
        // Chunk sizes are hexadecimal: "1a" announces 26 bytes.
        const std::size_t size = std::stoul(buffer_.substr(0, line_end), nullptr, 16);
        // The closing chunk stays in `buffer_`, so every later call also reports the end instead
        // of reading on.
        if (size == 0) return false;
        // The size line, its line end, the data and the data's line end must all be there. For
        // "5\r\nhello\r\n", `line_end` is 1 and 1 + 2 + 5 + 2 = 10 bytes are needed. Until then
        // nothing is consumed, and the size is parsed again after the next read.
        if (buffer_.size() >= line_end + 2 + size + 2) {
          body_ += buffer_.substr(line_end + 2, size);
          buffer_.erase(0, line_end + 2 + size + 2);
          return true;
        }
      }
      if (!more()) return false;
    }
  }
  bool more() {
    const std::string got = raw_.read_some();
    buffer_ += got;
    return !got.empty();
  }

  RawClient raw_;
  std::string head_;
  // Bytes as received, still with their chunk framing.
  std::string buffer_;
  // Decoded bytes not yet handed out as frames.
  std::string body_;
  std::string refusal_body_;
};

// Spelled out rather than taken from `kFilesEvent`, so these tests fail if the name the handler
// listens on changes.
constexpr char kFilesEventName[] = "media-handler-files";

class FilesUpdatesTest : public ::testing::Test {
 protected:
  // A minute is far longer than these tests stay silent, so the frames they read are events and
  // not keep-alives.
  explicit FilesUpdatesTest(std::chrono::milliseconds keep_alive = 60s)
      : s_(ObserveOptions{keep_alive}) {}

  // The listeners run on the emitting thread, so the text is already queued for every open stream
  // when this returns. A failed assertion leaves only this helper; the test itself carries on.
  void emit(const std::vector<MediaFileDto>& files) {
    ASSERT_TRUE(s_.app->emit(kFilesEventName, payload(files)));
  }
  // One listener per open stream. The count falls when the server destroys the stream's body, some
  // time after the client has gone, so tests wait for zero.
  std::size_t listeners() const { return s_.app->listener_count(kFilesEventName); }

  ApiServer s_;
};

TEST_F(FilesUpdatesTest, TheAnswerIsAnEventStreamOpeningWithTheFollowedStatuses) {
  // The snapshot takes each status from the file's job: none is idle.
  const auto a =
      dto("file_a", status::Completed{kStage, 5}, std::vector<OutputFileInfo>{{"/o", 1}});
  const auto b = dto("file_b", status::Idle{});
  // Tracked in the opposite order to the ids, while the expected event has "file_a" first.
  s_.api->track(tracked(b));
  s_.api->track(tracked(a), ext::engine::Job(ext::engine::JobCompleted{
                                "file_a", a.input_path, kStage,
                                ext::engine::JobSharedValues{a.input_path, a.output_files}, 5}));
  StreamClient c(s_.port, R"({"ids":[]})");
  EXPECT_THAT(c.head(), StartsWith("HTTP/1.1 200 "));
  EXPECT_THAT(c.head(), HasSubstr("content-type: text/event-stream\r\n"));
  EXPECT_THAT(c.head(), HasSubstr("cache-control: no-cache\r\n"));
  EXPECT_THAT(c.head(), ::testing::Not(HasSubstr("content-length")));
  const std::string first = c.frame();
  EXPECT_EQ(first, "data: " + data_of({a, b}) + "\n\n");
  // The members of every object in ascending byte order.
  EXPECT_THAT(first, HasSubstr(R"({"file_a":{"fileSource":{"type":"EMBEDDED_WEB_SERVER"},)"
                               R"("id":"file_a","inputFileSize":100,"inputPath":"/in/file_a.mp4",)"
                               R"("mediaType":"video","outputFiles":[{"path":"/o","size":1}],)"
                               R"("status":{"durationMillis":5,"stage":{"extensionName":null,)"
                               R"("id":"s","stageIndex":0,"totalStages":1},"type":"completed"}},)"
                               R"("file_b":)"));
  EXPECT_EQ(listeners(), 1u);

  const auto running = dto("file_a", status::Processing{progress::Determinate{50}, kStage});
  emit({running, b});
  const std::string next = c.frame();
  EXPECT_EQ(next, "data: " + data_of({running, b}) + "\n\n");
  EXPECT_EQ(next.find("event:"), std::string::npos);
  // The two line feeds are the ones that end the event. One more inside the JSON would split the
  // data for a server-sent-events parser.
  EXPECT_EQ(std::count(next.begin(), next.end(), '\n'), 2);
}

TEST_F(FilesUpdatesTest, TheRequestNamesTheFilesToFollow) {
  const auto a = dto("file_a", status::Idle{});
  const auto b = dto("file_b", status::Idle{});
  {
    // Only untracked ids: no first event; events begin once such a file appears.
    StreamClient c(s_.port, R"({"ids":["file_a","file_a"]})");
    // Nothing followed is in this map, so its text is empty and no event is queued. The repeated
    // id in the request counts once, as the ids go into a set.
    emit({b});
    emit({a, b});
    EXPECT_EQ(c.data(), data_of({a}));
  }
  s_.api->track(tracked(a));
  s_.api->track(tracked(b));
  {
    // Ids are compared exactly, so "FILE_A" does not select "file_a". The unknown member "other"
    // is ignored.
    StreamClient c(s_.port, R"({"ids":["file_b","FILE_A"],"other":1})");
    EXPECT_EQ(c.data(), data_of({b}));
  }
  {
    StreamClient c(s_.port, R"({"ids":[]})");
    EXPECT_EQ(c.data(), data_of({a, b}));
  }
  // The streams above must be gone before the refusals start, or the count of zero at the end
  // would say nothing about them.
  EXPECT_TRUE(wait_until([&] { return listeners() == 0; }));

  struct Refusal {
    std::vector<std::string> args;
    int status;
    std::string error;
  };
  const Refusal refusals[] = {
      {{"-H", "Content-Type: application/json", "--data-binary", "{}"},
       422,
       "Failed to deserialize the JSON body into the target type: missing field `ids` at line 1 "
       "column 1"},
      {{"-H", "Content-Type: text/plain", "--data-binary", R"({"ids":[]})"},
       415,
       "Expected request with `Content-Type: application/json`"},
      {{"-H", "Content-Type:", "--data-binary", R"({"ids":[]})"},
       415,
       "Expected request with `Content-Type: application/json`"},
      {{"-H", "Content-Type: application/json", "--data-binary", R"({"ids":"file_a"})"},
       422,
       "Failed to deserialize the JSON body into the target type: ids: invalid type: string "
       "\"file_a\", expected a sequence at line 1 column 8"},
  };
  for (const Refusal& r : refusals) {
    auto args = r.args;
    // curl turns a request with a body into a POST unless told otherwise, and this route takes
    // only GET and HEAD.
    args.insert(args.begin(), {"-X", "GET"});
    args.push_back(s_.url("/v1/files-updates"));
    const auto answer = s_.curl_api(args);
    EXPECT_EQ(answer.status, r.status) << r.error;
    EXPECT_EQ(answer.body, wire::write_json(webserver::ErrorResponse{r.error}));
  }
  const auto no_token =
      webserver::testing::curl({"-X", "GET", "-H", "Content-Type: application/json",
                                "--data-binary", R"({"ids":[]})", s_.url("/v1/files-updates")});
  EXPECT_EQ(no_token.status, 401);
  const auto wrong_method = s_.curl_api({"-X", "DELETE", s_.url("/v1/files-updates")});
  EXPECT_EQ(wrong_method.status, 405);
  EXPECT_EQ(wrong_method.header("allow"), "GET,HEAD");
  // No waiting here: a refused request is answered before the handler reaches `listen`, so there
  // is never a listener to remove.
  EXPECT_EQ(listeners(), 0u);
}

TEST_F(FilesUpdatesTest, OnlyChangedSelectionsAreSentAndUnfinishedOutcomesWait) {
  const auto a = dto("file_a");
  const auto b = dto("file_b");
  const auto c_file = dto("file_c");
  const OutputFileInfo out{"/out/a.mp4", 7};
  // Three outcomes that the announcements hold back: completed without a duration, completed
  // without output files, and failed without a duration.
  const auto done_no_time =
      dto("file_a", status::Completed{kStage, std::nullopt}, std::vector<OutputFileInfo>{out});
  const auto done_no_files = dto("file_a", status::Completed{kStage, 10});
  const auto done = dto("file_a", status::Completed{kStage, 10}, std::vector<OutputFileInfo>{out});
  const auto failed_no_time = dto("file_b", status::Error{"boom", std::nullopt, kStage});
  // A first snapshot holds files whatever their status.
  s_.api->track(tracked(done_no_time), ext::engine::Job(ext::engine::JobCompleted{
                                           "file_a", done_no_time.input_path, kStage}));
  // The finished-status rule applies to announcements only, so the snapshot shows this file with a
  // null duration.
  StreamClient c(s_.port, R"({"ids":["file_a","file_b"]})");
  EXPECT_THAT(c.data(), HasSubstr(R"("status":{"durationMillis":null,"stage":)"));

  emit({a, b});
  EXPECT_EQ(c.data(), data_of({a, b}));
  emit({a, b, c_file});                         // the same selection
  emit({a, b, dto("file_c", status::Idle{})});  // a change outside it
  emit({done_no_time, b});                      // unfinished outcomes are left out
  // Both files are held back, which leaves an empty selection: nothing is sent, and the
  // last-queued text remains that of `b` alone, from the line before.
  emit({done_no_files, failed_no_time});
  emit({done, b});
  EXPECT_EQ(c.data(), data_of({b}));
  EXPECT_EQ(c.data(), data_of({done, b}));
  // Every followed file gone: nothing; the same content back: nothing either.
  emit({c_file});
  emit({});
  // The two empty selections did not touch the last-queued text, which is still that of `done` and
  // `b`, so this repeat is not sent.
  emit({done, b});
  emit({done, dto("file_b", status::Idle{})});
  EXPECT_EQ(c.data(), data_of({done, dto("file_b", status::Idle{})}));
}

TEST_F(FilesUpdatesTest, UnreadablePayloadsAreReportedOnceEachAndTheStreamGoesOn) {
  StreamClient c(s_.port, R"({"ids":[]})");
  analytics::ScopedRecordingReports reports;
  const std::pair<Json, std::string> bad[] = {
      {Json::object(), "payload-is-not-string"},
      {Json(R"({"file_a":{"id":"file_a"}})"), "json-parse-failed: missing field `mediaType`"},
      {Json("{ }x"),
       "json-parse-failed: parse error at line 1, column 4: syntax error while "
       "parsing value - invalid literal; last read: '{ }x'; expected end of input"},
  };
  for (const auto& [p, error] : bad)
    ASSERT_TRUE(s_.app->emit(kFilesEventName, p));
  // An empty text and an empty map both read without a report, and neither queues an event. The
  // count of reports below covers only the entries of `bad`.
  ASSERT_TRUE(s_.app->emit(kFilesEventName, Json("")));
  ASSERT_TRUE(s_.app->emit(kFilesEventName, Json("{}")));
  const auto a = dto("file_a");
  emit({a});
  // The first event on this stream, which shows that none of the five payloads before it queued
  // anything.
  EXPECT_EQ(c.data(), data_of({a}));
  const auto all = reports.reports();
  ASSERT_EQ(all.size(), std::size(bad));
  for (std::size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(all[i].key, kObserveFilesEventParseError);
    std::string text;
    // Joins the chain of causes with ": ", the form in which `bad` writes them. Reports come in
    // the order of the emits, so they can be compared by index.
    for (const auto& cause : all[i].causes)
      text += (text.empty() ? "" : ": ") + cause;
    EXPECT_EQ(text, bad[i].second);
  }
}

TEST_F(FilesUpdatesTest, StreamsHearingOneAnnouncementSelectCompareAndReportEachOnItsOwn) {
  // An id that the map's text has to escape, among plain ones.
  const auto a = dto("file_a");
  // Each file's member is cut out of the text of a one-file map and joined again, so the quote,
  // the accented letter and the backslash must come out exactly as in the text of the whole map.
  const auto odd = dto("file_\"\u00e9\\");
  const auto b = dto("file_b");
  const auto b_idle = dto("file_b", status::Idle{});
  const auto a_running = dto("file_a", status::Processing{progress::Determinate{5}, kStage});
  StreamClient all(s_.port, R"({"ids":[]})");
  StreamClient only_a(s_.port, R"({"ids":["file_a"]})");
  analytics::ScopedRecordingReports reports;
  emit({a, odd, b});
  ASSERT_TRUE(s_.app->emit(kFilesEventName, Json("{ }x")));
  // The unreadable payload left the last-queued texts alone, so for both streams this is a repeat
  // and sends nothing.
  emit({a, odd, b});
  // A stream opened since hears the same payload as new; the others do not.
  StreamClient late(s_.port, R"({"ids":["file_b"]})");
  emit({a, odd, b});
  // Changes only `b`: `all` and `late` send an event, while `only_a` still has the same selection.
  // The next emit changes only `a`, so there `late` is the one that stays silent.
  emit({a, b_idle});
  emit({a_running, b_idle});
  EXPECT_EQ(all.data(), data_of({a, odd, b}));
  EXPECT_EQ(all.data(), data_of({a, b_idle}));
  EXPECT_EQ(all.data(), data_of({a_running, b_idle}));
  EXPECT_EQ(only_a.data(), data_of({a}));
  EXPECT_EQ(only_a.data(), data_of({a_running}));
  EXPECT_EQ(late.data(), data_of({b}));
  EXPECT_EQ(late.data(), data_of({b_idle}));
  const auto heard = reports.reports();
  ASSERT_EQ(heard.size(), 2u);  // one for each stream open at the time
  for (const auto& r : heard)
    EXPECT_EQ(r.key, kObserveFilesEventParseError);
}

TEST_F(FilesUpdatesTest, AClientThatGoesLeavesNoListenerAndASlowOneLosesNothing) {
  {
    StreamClient gone(s_.port, R"({"ids":[]})");
    EXPECT_EQ(listeners(), 1u);
  }
  EXPECT_TRUE(wait_until([&] { return listeners() == 0; }));
  // HEAD runs the same steps, then drops the body at once.
  StreamClient head(s_.port, R"({"ids":[]})", "HEAD");
  EXPECT_THAT(head.head(), StartsWith("HTTP/1.1 200 "));
  EXPECT_THAT(head.head(), HasSubstr("content-type: text/event-stream\r\n"));
  EXPECT_TRUE(wait_until([&] { return listeners() == 0; }));

  StreamClient slow(s_.port, R"({"ids":[]})");
  std::vector<std::string> sent;
  for (int i = 0; i < 100; ++i) {
    // The progress differs at every step, so no event equals the one before it and all 100 must be
    // delivered.
    auto f =
        dto("file_a", status::Processing{progress::Determinate{static_cast<float>(i)}, kStage});
    f.input_path = "/in/" + std::string(2000, 'p') + std::to_string(i);  // fills the socket
    emit({f});
    sent.push_back(data_of({f}));
  }
  std::vector<std::string> received;
  // Reading starts only after the last emit, so whatever the socket could not take has waited in
  // the stream's queue.
  for (int i = 0; i < 100; ++i)
    received.push_back(slow.data());
  EXPECT_EQ(received, sent);
}

TEST(FilesUpdatesStop, AStopOfTheServerEndsAnOpenStreamWithinTheGrace) {
  // With a keep-alive of a minute, the body writer is waiting on its timer when the stop comes.
  // The stop stays under the two seconds checked below only if that wait is cut short.
  ApiServer s(ObserveOptions{60s}, 500ms);
  StreamClient c(s.port, R"({"ids":[]})");
  EXPECT_EQ(s.app->listener_count(kFilesEventName), 1u);
  const auto started = std::chrono::steady_clock::now();
  s.stop();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
  EXPECT_TRUE(c.raw().closed_by_peer());
  EXPECT_TRUE(wait_until([&] { return s.app->listener_count(kFilesEventName) == 0; }));
}

class FilesUpdatesKeepAliveTest : public FilesUpdatesTest {
 protected:
  // Short enough to see several intervals pass within one test.
  FilesUpdatesKeepAliveTest() : FilesUpdatesTest(300ms) {}
};

TEST_F(FilesUpdatesKeepAliveTest, SilenceGetsTheEmptyCommentAtEveryInterval) {
  // Each interval is timed from a moment before the server could have started it (before the
  // request, before the event): timed from later, a loaded machine's delay on this side made
  // the interval look shorter than it is.
  auto t0 = std::chrono::steady_clock::now();
  StreamClient c(s_.port, R"({"ids":[]})");
  // No file is tracked, so the snapshot is empty and sends no event; the first frame is the
  // keep-alive.
  EXPECT_EQ(c.frame(), ":\n\n");
  // Ten milliseconds of slack under the 300 of the interval. Only a lower bound is checked, since
  // a busy machine can deliver a frame late but not early.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 290ms);
  EXPECT_EQ(c.frame(), ":\n\n");
  // An event restarts the interval.
  const auto a = dto("file_a");
  const auto before_event = std::chrono::steady_clock::now();
  emit({a});
  EXPECT_EQ(c.frame(), "data: " + data_of({a}) + "\n\n");
  EXPECT_EQ(c.frame(), ":\n\n");
  EXPECT_GE(std::chrono::steady_clock::now() - before_event, 290ms);

  // curl -N sees the same frames.
  const auto streamed =
      s_.curl_api({"-N", "--max-time", "1", "-X", "GET", "-H", "Content-Type: application/json",
                   "-d", R"({"ids":[]})", s_.url("/v1/files-updates")});
  // curl is cut off after one second, but the status came with the head. At 300 ms an interval,
  // about three comments fit into that second, and two are required. `a` was announced but never
  // tracked, so no snapshot event comes before them.
  EXPECT_EQ(streamed.status, 200);
  EXPECT_THAT(streamed.body, StartsWith(":\n\n:\n\n"));
}

}  // namespace
}  // namespace tw::features::mf::httpapi
