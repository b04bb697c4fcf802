// The file proxy against a real loopback server: a real media-file handler with tracked files,
// frame and resource files written under the temporary data root, requests signed here with
// OpenSSL and sent with Debian's curl (and ffprobe for a seeking reader).
#include "features/fsproxy/handler.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <utime.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "features/fsproxy/router.h"
#include "features/mf/handler_test_support.h"
#include "features/webserver/serve_file.h"
#include "features/webserver/server.h"
#include "features/webserver/test_support.h"
#include "platform/shell/path_resolver.h"
#include "utils/channel.h"
#include "zodovud/path/fs.h"

namespace tw::features::fsproxy {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using webserver::testing::curl;
using webserver::testing::CurlAnswer;

constexpr char kText[] = "text/plain; charset=utf-8";

// Works out a signature without the proxy's own code, so a mistake there can't cancel itself out
// here. SHA-256 gives 32 bytes, hence 64 hexadecimal digits.
std::string hmac_hex(const std::string& key, const std::string& text, bool upper = false) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(text.data()), text.size(), mac, &length);
  std::string hex;
  for (unsigned i = 0; i < length; ++i)
    hex += upper ? fmt::format("{:02X}", mac[i]) : fmt::format("{:02x}", mac[i]);
  return hex;
}

// Works on bytes, not characters: the unreserved URL characters stay, and any other byte becomes
// "%" and two digits, so "/" is "%2F" and a NUL is "%00". Reading the bytes as unsigned keeps the
// argument of isalnum in its valid range.
std::string percent_encode(const std::string& value) {
  std::string out;
  for (unsigned char c : value) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~')
      out += static_cast<char>(c);
    else
      out += fmt::format("%{:02X}", c);
  }
  return out;
}

using Members = std::vector<std::pair<std::string, std::string>>;

// A query as the front end writes it: `request_type`, the members, `xxx` and `timestamp`.
struct Signed {
  std::string request_type;
  Members members;  // sent, and signed unless listed in `unsigned_members`
  // A fixed value, so that a test can write out the signed text by hand.
  std::string timestamp = "1734400000000";
  std::vector<std::string> unsigned_members = {};
  std::optional<std::string> signature = std::nullopt;       // instead of the right one
  std::optional<std::string> sent_timestamp = std::nullopt;  // instead of the signed one
};

class FsProxyServerTest : public ::testing::Test {
 protected:
  // The resource folder is redirected and the frame directories exist before `start` opens the
  // port, so no request can meet the old root.
  void SetUp() override {
    const fs::path root = fixture_.f_.xdg.root();
    resources_ = root / "resources";
    fs::create_directories(resources_);
    auto resolver = fixture_.f_.app->state<platform::shell::PathResolver>();
    // The old roots are copied and one is changed, so the others stay as the fixture set them.
    // Assigning through the pointer then replaces the resolver that the app itself holds.
    platform::shell::PathResolverRoots roots = resolver->roots();
    roots.resource_dir = resources_;
    *resolver = platform::shell::PathResolver(std::move(roots));
    cache_ = fixture_.cache_dir();
    fs::create_directories(cache_ / kVideoTrimmerFramesDirectory);
    fs::create_directories(cache_ / kGifPlayerFramesDirectory);
    inputs_ = root / "inputs";
    fs::create_directories(inputs_);
    runtime_ = fsproxy_runtime_state_new();
    start(runtime_);
  }
  void TearDown() override { stop(); }

  // Starts a server for the given endpoint and secret. Needs a stopped server, because it
  // overwrites `tx_` and `served_`, through which the running one is ended.
  void start(const RuntimeState& runtime) {
    auto router = fsproxy_build_router(*fixture_.f_.app, runtime);
    ASSERT_TRUE(router) << router.error().full_text();
    // Port 0 lets the system choose a free one. `port_` takes the real number, so a URL has to be
    // built after this.
    auto bound = webserver::bind_loopback_listener(fixture_.f_.rt.executor(), 0);
    ASSERT_TRUE(bound) << bound.error().full_text();
    port_ = bound->port;
    auto [tx, rx] = make_channel<webserver::Shutdown>(1);
    // Keeping the sender alive keeps the server running. Nothing is sent through it; `stop` ends
    // the server by destroying it.
    tx_.emplace(std::move(tx));
    served_ =
        asio::co_spawn(fixture_.f_.rt.executor(),
                       webserver::serve_http(std::move(bound->listener),
                                             std::move(*router).into_handler(), std::move(rx), {}),
                       asio::use_future);
  }
  void stop() {
    // Nothing to do without a running server, for instance when `start` failed before it made the
    // channel.
    if (!tx_) return;
    tx_.reset();
    // The time limit turns a server that doesn't end into a failure instead of a hang. The future
    // can be read once, and the reset of `tx_` keeps a second call from getting here.
    ASSERT_EQ(served_.wait_for(20s), std::future_status::ready);
    EXPECT_TRUE(served_.get());
  }

  // Builds the signed text and the sent query side by side. Values enter the text as they are but
  // the query percent-encoded, so the signature is over decoded values. Members are signed in the
  // order they are sent: an id "file_a" adds "_id_file_a" to the text and "&id=file_a" to the
  // query.
  std::string url(const Signed& q, const RuntimeState& runtime) const {
    std::string text = fmt::format("timestamp_{}_secret_{}_request_type_{}", q.timestamp,
                                   runtime.secret, q.request_type);
    std::string query = "request_type=" + percent_encode(q.request_type);
    for (const auto& [name, value] : q.members) {
      query += "&" + name + "=" + percent_encode(value);
      // A member listed as unsigned is still sent; just the signed text leaves it out.
      if (std::find(q.unsigned_members.begin(), q.unsigned_members.end(), name) ==
          q.unsigned_members.end())
        text += "_" + name + "_" + value;
    }
    // An empty signature still counts as given and is sent empty. The right one is used when none
    // is set.
    query += "&xxx=" + q.signature.value_or(hmac_hex(runtime.secret, text));
    // The signed text above used `timestamp`, so a different sent value makes the signature wrong.
    query += "&timestamp=" + percent_encode(q.sent_timestamp.value_or(q.timestamp));
    return webserver::testing::url(port_, "/" + runtime.endpoint + "?" + query);
  }
  std::string url(const Signed& q) const { return url(q, runtime_); }
  // `query` brings its own "?", so an empty string asks for the bare endpoint. Nothing is signed
  // here.
  std::string raw_url(const std::string& query) const {
    return webserver::testing::url(port_, "/" + runtime_.endpoint + query);
  }

  static void write(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    // The stream is a temporary, so the file is closed at the end of this statement, before a
    // request can read it.
    std::ofstream(path, std::ios::binary) << content;
  }
  // A tracked video file with that content; its id.
  std::string track(const std::string& id, const fs::path& path,
                    std::optional<std::string> thumbnail = std::nullopt) {
    // Only the record is inserted. The file need not exist, which lets a test track a path that is
    // missing on disk.
    auto file = mf::testing::file(id, path.string());
    file.thumbnail_path = std::move(thumbnail);
    fixture_.insert(std::move(file));
    return id;
  }

  // Declared first and so destroyed last: the executor the server runs on outlives the sender and
  // the future below.
  mf::testing::HandlerFixture fixture_;
  fs::path resources_;
  fs::path cache_;
  fs::path inputs_;
  RuntimeState runtime_;
  std::uint16_t port_ = 0;
  std::optional<Sender<webserver::Shutdown>> tx_;
  // Destroying this future doesn't wait for the server's coroutine, so `stop` has to.
  std::future<Result<void>> served_;
};

struct Expected {
  int status;
  std::string body;  // the whole body, or its start with `prefix`
  // For messages whose ending the test leaves open, such as the reason after "http-query-error=".
  bool prefix = false;
};

void expect_answer(const CurlAnswer& a, const Expected& want, const std::string& row) {
  // curl exits with 0 for a 403 or 404 too, so any other code means that the transfer itself
  // failed.
  EXPECT_EQ(a.exit_code, 0) << row;
  EXPECT_EQ(a.status, want.status) << row;
  if (want.prefix) {
    // A body shorter than the wanted start is compared whole and fails, since substr cuts at the
    // end of the string.
    EXPECT_EQ(a.body.substr(0, want.body.size()), want.body) << row << ": " << a.body;
  } else {
    EXPECT_EQ(a.body, want.body) << row;
  }
}

// The file exists and is tracked, so a refusal can only come from reading the query or checking
// the signature.
TEST_F(FsProxyServerTest, QueriesAndSignaturesAreCheckedBeforeAnyFileIsLookedUp) {
  write(inputs_ / "clip.mp4", "0123456789");
  const std::string id = track("file_aaaaaaaaaa", inputs_ / "clip.mp4");
  const std::string good = url({"INPUT_FILE", {{"id", id}}});
  // Written out from the text format instead of taken from `url`, so the rows can alter single
  // digits of a known signature.
  const std::string right =
      hmac_hex(runtime_.secret,
               fmt::format("timestamp_1734400000000_secret_{}_request_type_INPUT_FILE_id_{}",
                           runtime_.secret, id));
  const Expected served{200, "0123456789"};
  const Expected bad_signature{403, "Invalid signature"};
  const Expected query_error{400, "http-query-error=", true};
  struct Row {
    std::string name;
    std::string url;
    Expected want;
  };
  std::string long_type_query = "?request_type=";
  std::string e_acutes;
  // 2,000 times a two-byte character makes the 4000 bytes named in the message. The quoted part is
  // 200 characters, thus 400 bytes; a cut after 200 bytes would show only 100 of them.
  for (int i = 0; i < 2'000; ++i) {
    long_type_query += "%C3%A9";
    if (i < 200) e_acutes += "\xC3\xA9";
  }
  long_type_query += "&xxx=a&timestamp=1";
  // The "index" rows show that a member the request type doesn't use is still covered by the
  // signature: signed it is served, unsigned it is a 403. The row for the last digit picks "1"
  // when that digit is "0" and "0" otherwise, so it always differs. The last two rows must be
  // served: the case of the digits doesn't matter, and neither does a timestamp five hours old.
  const std::vector<Row> rows = {
      {"no query", raw_url(""), query_error},
      // The value is quoted cut after 200 characters, never inside one.
      {"long type",
       raw_url(long_type_query),
       {400, "http-query-error=unknown variant `" + e_acutes +
                 "`\u2026(4000 bytes), expected one of `INPUT_FILE`, `INPUT_FILE_THUMBNAIL`, "
                 "`VIDEO_TRIMMER_FRAME`, `GIF_PLAYER_FRAME`, `RESOURCE` for field `request_type`"}},
      {"lower-case type", url({"input_file", {{"id", id}}}), query_error},
      {"id twice", url({"INPUT_FILE", {{"id", id}, {"id", id}}}), query_error},
      {"no signature member", raw_url("?request_type=INPUT_FILE&id=" + id + "&timestamp=1"),
       query_error},
      {"signed", good, served},
      {"62 digits",
       url({.request_type = "INPUT_FILE",
            .members = {{"id", id}},
            .signature = right.substr(0, 62)}),
       bad_signature},
      {"66 digits",
       url({.request_type = "INPUT_FILE", .members = {{"id", id}}, .signature = right + "00"}),
       bad_signature},
      {"a g among the digits",
       url({.request_type = "INPUT_FILE",
            .members = {{"id", id}},
            .signature = "g" + right.substr(1)}),
       bad_signature},
      {"last digit changed",
       url({.request_type = "INPUT_FILE",
            .members = {{"id", id}},
            .signature = right.substr(0, 63) + (right[63] == '0' ? "1" : "0")}),
       bad_signature},
      {"empty signature",
       url({.request_type = "INPUT_FILE", .members = {{"id", id}}, .signature = ""}),
       bad_signature},
      {"changed timestamp",
       url({.request_type = "INPUT_FILE",
            .members = {{"id", id}},
            .sent_timestamp = "1734400000001"}),
       bad_signature},
      {"index present but not signed",
       url({.request_type = "INPUT_FILE",
            .members = {{"id", id}, {"index", "3"}},
            .unsigned_members = {"index"}}),
       bad_signature},
      {"signed with another secret",
       url({"INPUT_FILE", {{"id", id}}}, RuntimeState{runtime_.endpoint, "fs_proxy_secret_x"}),
       bad_signature},
      {"index present and signed", url({"INPUT_FILE", {{"id", id}, {"index", "3"}}}), served},
      {"upper-case hexadecimal",
       url({.request_type = "INPUT_FILE",
            .members = {{"id", id}},
            .signature = hmac_hex(runtime_.secret,
                                  fmt::format("timestamp_1734400000000_secret_{}_request_type_"
                                              "INPUT_FILE_id_{}",
                                              runtime_.secret, id),
                                  true)}),
       served},
      {"hours-old timestamp",
       url({.request_type = "INPUT_FILE",
            .members = {{"id", id}},
            .timestamp =
                std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   (std::chrono::system_clock::now() - 5h).time_since_epoch())
                                   .count())}),
       served},
  };
  for (const auto& row : rows) {
    const CurlAnswer a = curl({row.url});
    expect_answer(a, row.want, row.name);
    // The refusals are plain text. A served file's type follows its extension and has a test of
    // its own.
    if (row.want.status != 200) {
      EXPECT_EQ(a.header("content-type"), kText) << row.name;
    }
  }
}

// The rows are signed correctly, so what differs is the path. A 404 with a key such as
// "input-file-not-found" comes from resolving it; "File not found" means that a path was resolved
// but no file is there.
TEST_F(FsProxyServerTest, EachRequestTypeNamesOneFile) {
  write(inputs_ / "clip.mp4", "input");
  write(cache_ / "thumb.jpg", "thumbnail");
  // Three records separate the cases: one with input and thumbnail, one without a thumbnail, and
  // one whose input file is never written.
  track("file_input0000", inputs_ / "clip.mp4", (cache_ / "thumb.jpg").string());
  track("file_nothumb00", inputs_ / "clip.mp4.other");
  write(inputs_ / "clip.mp4.other", "x");
  track("file_gone00000", inputs_ / "gone.mp4");
  const fs::path trimmer = cache_ / kVideoTrimmerFramesDirectory;
  const fs::path gif = cache_ / kGifPlayerFramesDirectory;
  // The frame names lie on both sides of the padding: 7 is filled up to "007" and 1234 is longer
  // than three digits; for the GIF player 12 becomes "0012" and 12345 stays as it is.
  write(trimmer / "thumbnail_007.jpg", "trimmer 7");
  write(trimmer / "thumbnail_1234.jpg", "trimmer 1234");
  write(gif / "frame_0012.png", "gif 12");
  write(gif / "frame_12345.png", "gif 12345");
  write(resources_ / "resources/images/tarnwhistle_onboarding.png", "onboarding");
  // The resolver turns the leading "/" of a request into "_root_", so "/etc/passwd" must answer
  // with this text and not with the system's file.
  write(resources_ / "_root_/etc/passwd", "not the system's");
  // Exists as a directory, which the file service refuses with 403 instead of 404.
  fs::create_directories(resources_ / "resources/videos");
  const Expected not_found{404, "File not found"};
  struct Row {
    std::string name;
    Signed query;
    Expected want;
  };
  // The index rows cover text that is no number, 2^64 as the first value too large for 64 bits,
  // and the spellings "+7" and "007", which both lead to the frame of 7.
  const std::vector<Row> rows = {
      {"input file", {"INPUT_FILE", {{"id", "file_input0000"}}}, {200, "input"}},
      {"thumbnail", {"INPUT_FILE_THUMBNAIL", {{"id", "file_input0000"}}}, {200, "thumbnail"}},
      {"input without id", {"INPUT_FILE", {}}, {404, "query-id-required"}},
      {"thumbnail without id", {"INPUT_FILE_THUMBNAIL", {}}, {404, "query-id-required"}},
      {"untracked id", {"INPUT_FILE", {{"id", "file_unknown00"}}}, {404, "input-file-not-found"}},
      {"tracked file missing on disk", {"INPUT_FILE", {{"id", "file_gone00000"}}}, not_found},
      {"untracked thumbnail",
       {"INPUT_FILE_THUMBNAIL", {{"id", "file_unknown00"}}},
       {404, "input-file-or-thumbnail-not-found"}},
      {"no thumbnail yet",
       {"INPUT_FILE_THUMBNAIL", {{"id", "file_nothumb00"}}},
       {404, "input-file-or-thumbnail-not-found"}},
      {"trimmer without index", {"VIDEO_TRIMMER_FRAME", {}}, {404, "query-index-required"}},
      {"gif without index", {"GIF_PLAYER_FRAME", {}}, {404, "query-index-required"}},
      {"index abc",
       {"VIDEO_TRIMMER_FRAME", {{"index", "abc"}}},
       {404, "number-parse-error=", true}},
      {"index 2^64",
       {"GIF_PLAYER_FRAME", {{"index", "18446744073709551616"}}},
       {404, "number-parse-error=", true}},
      {"trimmer +7", {"VIDEO_TRIMMER_FRAME", {{"index", "+7"}}}, {200, "trimmer 7"}},
      {"trimmer 007", {"VIDEO_TRIMMER_FRAME", {{"index", "007"}}}, {200, "trimmer 7"}},
      {"trimmer 1234", {"VIDEO_TRIMMER_FRAME", {{"index", "1234"}}}, {200, "trimmer 1234"}},
      {"trimmer frame missing", {"VIDEO_TRIMMER_FRAME", {{"index", "8"}}}, not_found},
      {"gif 12", {"GIF_PLAYER_FRAME", {{"index", "12"}}}, {200, "gif 12"}},
      {"gif 12345", {"GIF_PLAYER_FRAME", {{"index", "12345"}}}, {200, "gif 12345"}},
      {"resource",
       {"RESOURCE", {{"resource_path", "resources/images/tarnwhistle_onboarding.png"}}},
       {200, "onboarding"}},
      {"resource without path", {"RESOURCE", {}}, {404, "query-resource-path-required"}},
      {"resource ../x.txt", {"RESOURCE", {{"resource_path", "../x.txt"}}}, not_found},
      {"resource /etc/passwd",
       {"RESOURCE", {{"resource_path", "/etc/passwd"}}},
       {200, "not the system's"}},
      {"resource directory",
       {"RESOURCE", {{"resource_path", "resources/videos"}}},
       {403, "Directory access is not supported"}},
      {"an absolute path stays under the resource folder",
       {"RESOURCE", {{"resource_path", cache_.string()}}},
       not_found},
  };
  for (const auto& row : rows) {
    const CurlAnswer a = curl({url(row.query)});
    expect_answer(a, row.want, row.name);
  }
  // "../x.txt" is looked for as "_up_/x.txt", and nowhere else.
  write(resources_.parent_path() / "x.txt", "outside");
  expect_answer(curl({url({"RESOURCE", {{"resource_path", "../x.txt"}}})}), not_found, "outside");
  // The URL that was a 404 a moment ago now finds a file, which shows that ".." is renamed and not
  // refused.
  write(resources_ / "_up_/x.txt", "inside");
  expect_answer(curl({url({"RESOURCE", {{"resource_path", "../x.txt"}}})}), {200, "inside"},
                "_up_");
  // A NUL byte in a part fails the resolution itself.
  const CurlAnswer nul = curl({url({"RESOURCE", {{"resource_path", std::string("a\0b", 3)}}})});
  // The body is the resolver's own key, so the request ended before the file service. The explicit
  // length 3 above keeps the NUL in the string; from a plain literal just "a" would be left.
  EXPECT_EQ(nul.status, 404);
  EXPECT_EQ(nul.body, "resolve-resource-path-error");
}

TEST_F(FsProxyServerTest, TheFileServiceAnswersRangesConditionsAndMethods) {
  std::string content;
  // The repeating alphabet makes an offset visible in the content: byte 0 is "a", bytes 1-2 are
  // "bc", and byte 26 is "a" again.
  for (int i = 0; i < 200'000; ++i)
    content += static_cast<char>('a' + i % 26);
  const fs::path path = inputs_ / "clip.mp4";
  write(path, content);
  // A whole second, so that the conditional comparisons have one to compare against.
  const std::time_t stamp = 1'700'000'000;
  const struct utimbuf times { stamp, stamp };
  ASSERT_EQ(::utime(path.c_str(), &times), 0);
  const std::string last_modified =
      webserver::http_date(std::chrono::system_clock::from_time_t(stamp));
  const std::string earlier =
      webserver::http_date(std::chrono::system_clock::from_time_t(stamp - 1));
  const std::string size = std::to_string(content.size());
  track("file_ranges000", path);
  // One URL serves the whole test, since the signature covers the query and neither the method nor
  // the headers.
  const std::string u = url({"INPUT_FILE", {{"id", "file_ranges000"}}});

  const CurlAnswer whole = curl({u});
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.body, content);
  EXPECT_EQ(whole.header("content-type"), "video/mp4");
  EXPECT_EQ(whole.header("accept-ranges"), "bytes");
  EXPECT_EQ(whole.header("last-modified"), last_modified);
  EXPECT_EQ(whole.header("content-length"), size);
  // The length is known in advance, so the body isn't sent in chunks.
  EXPECT_EQ(whole.header("transfer-encoding"), std::nullopt);

  struct Row {
    std::string name;
    std::vector<std::string> args;
    int status;
    std::string body;
    // nullopt demands that the header is absent.
    std::optional<std::string> content_range;
  };
  // Range ends are inclusive: 65530-65545 is 16 bytes and crosses 65,536. The suffix -3 of 200,000
  // bytes starts at 199997. An end past the file is clamped to 199999, but a start at 200000 is a
  // 416. For the dates, a file changed in the very second named counts as not modified since then,
  // which gives 304, while one second earlier fails If-Unmodified-Since with 412.
  const std::vector<Row> rows = {
      {"first byte", {"-H", "Range: bytes=0-0"}, 206, "a", "bytes 0-0/" + size},
      {"a middle range over a chunk edge",
       {"-H", "Range: bytes=65530-65545"},
       206,
       content.substr(65530, 16),
       "bytes 65530-65545/" + size},
      {"open end",
       {"-H", "Range: bytes=199990-"},
       206,
       content.substr(199990),
       "bytes 199990-199999/" + size},
      {"suffix",
       {"-H", "Range: bytes=-3"},
       206,
       content.substr(content.size() - 3),
       "bytes 199997-199999/" + size},
      {"last byte clamped",
       {"-H", "Range: bytes=199999-500000"},
       206,
       content.substr(199999),
       "bytes 199999-199999/" + size},
      {"multipart",
       {"-H", "Range: bytes=0-1,4-5"},
       416,
       "Cannot serve multipart range requests",
       "bytes */" + size},
      {"past the end", {"-H", "Range: bytes=200000-"}, 416, "", "bytes */" + size},
      {"reversed", {"-H", "Range: bytes=5-4"}, 416, "", "bytes */" + size},
      {"zero suffix", {"-H", "Range: bytes=-0"}, 416, "", "bytes */" + size},
      {"not bytes", {"-H", "Range: lines=0-1"}, 416, "", "bytes */" + size},
      {"modified since its own second",
       {"-H", "If-Modified-Since: " + last_modified},
       304,
       "",
       std::nullopt},
      {"modified since an earlier second",
       {"-H", "If-Modified-Since: " + earlier},
       200,
       content,
       std::nullopt},
      {"unmodified since an earlier second",
       {"-H", "If-Unmodified-Since: " + earlier},
       412,
       "",
       std::nullopt},
      {"unmodified since its own second",
       {"-H", "If-Unmodified-Since: " + last_modified, "-H", "Range: bytes=1-2"},
       206,
       "bc",
       "bytes 1-2/" + size},
      {"an unreadable date is ignored",
       {"-H", "If-Modified-Since: yesterday"},
       200,
       content,
       std::nullopt},
      {"post", {"-X", "POST", "-d", "x"}, 405, "", std::nullopt},
  };
  for (const auto& row : rows) {
    // Copied because the row is const; the URL is then added behind the options.
    std::vector<std::string> args = row.args;
    args.push_back(u);
    const CurlAnswer a = curl(args);
    EXPECT_EQ(a.status, row.status) << row.name;
    EXPECT_EQ(a.body, row.body) << row.name;
    EXPECT_EQ(a.header("content-range"), row.content_range) << row.name;
    // A refused range still describes the file: a 416 carries its type and date, even when the
    // body is a text message.
    if (row.status == 206 || row.status == 416) {
      EXPECT_EQ(a.header("content-type"), "video/mp4") << row.name;
      EXPECT_EQ(a.header("last-modified"), last_modified) << row.name;
      EXPECT_EQ(a.header("accept-ranges"), "bytes") << row.name;
    }
    if (row.status == 206) {
      // The length of the part, not of the file: for bytes 0-0 it is 1.
      EXPECT_EQ(a.header("content-length"), std::to_string(row.body.size())) << row.name;
    }
  }
  const CurlAnswer post = curl({"-X", "POST", "-d", "x", u});
  EXPECT_EQ(post.header("allow"), "GET,HEAD");

  // HEAD: the status and headers of GET, and nothing after the head on the wire.
  const std::string target = u.substr(u.find('/', std::string("http://").size()));
  // Once without and once with a range, so HEAD is compared with both a 200 and a 206.
  for (const std::string range : {"", "Range: bytes=0-0\r\n"}) {
    const CurlAnswer g =
        curl(range.empty() ? std::vector<std::string>{u}
                           : std::vector<std::string>{"-H", "Range: bytes=0-0", u});
    // A raw socket shows bytes after the head, which curl would not report for HEAD. "Connection:
    // close" makes the server end the connection, which gives `read_all` its end.
    webserver::testing::RawClient raw(port_);
    raw.send("HEAD " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + range +
             "Connection: close\r\n\r\n");
    const std::string answer = raw.read_all();
    // The first blank line must be the last 4 bytes, so no body follows.
    EXPECT_EQ(answer.find("\r\n\r\n"), answer.size() - 4) << answer;
    // "HTTP/1.1 " takes 9 characters, so the status code is at positions 9 to 11.
    EXPECT_EQ(answer.substr(9, 3), std::to_string(g.status)) << answer;
    for (const char* name :
         {"Content-Type", "Accept-Ranges", "Last-Modified", "Content-Length", "Content-Range"}) {
      const auto lower = [](std::string t) {
        for (auto& c : t)
          c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return t;
      };
      const auto value = g.header(lower(name));
      // Both directions count: a header that GET sends must be there with the same value, and one
      // it leaves out must be absent, as Content-Range is without a range.
      if (value) {
        EXPECT_NE(answer.find(std::string(name) + ": " + *value + "\r\n"), std::string::npos)
            << name << "\n"
            << answer;
      } else {
        EXPECT_EQ(answer.find(std::string(name) + ":"), std::string::npos) << name;
      }
    }
  }
  // Several requests on one connection: a fixed-length body leaves it usable.
  const CurlAnswer twice = curl({"-H", "Range: bytes=0-2", u, "-o", "/dev/null", u});
  // The Range header goes with both transfers, so 206 is right for either of them.
  EXPECT_EQ(twice.status, 206);
}

// The rows share the content "x", so the type can only come from the name. Case is ignored, and an
// unknown or absent extension gives application/octet-stream. ".hidden" has no extension: its one
// dot starts the name.
TEST_F(FsProxyServerTest, ContentTypeComesFromTheExtension) {
  struct Row {
    std::string name;
    std::string type;
  };
  const std::vector<Row> rows = {
      {"a.png", "image/png"},
      {"b.JPG", "image/jpeg"},
      {"c.webm", "video/webm"},
      {"d.pdf", "application/pdf"},
      {"e.unknownext", "application/octet-stream"},
      {"noextension", "application/octet-stream"},
      {".hidden", "application/octet-stream"},
  };
  for (const auto& row : rows) {
    write(resources_ / row.name, "x");
    const CurlAnswer a = curl({url({"RESOURCE", {{"resource_path", row.name}}})});
    EXPECT_EQ(a.status, 200) << row.name;
    EXPECT_EQ(a.header("content-type"), row.type) << row.name;
  }
}

TEST_F(FsProxyServerTest, OpenFailuresAre404ForNoAccessAnd500Otherwise) {
  const fs::path path = inputs_ / "private.mp4";
  write(path, "secret bytes");
  track("file_private00", path);
  const std::string u = url({"INPUT_FILE", {{"id", "file_private00"}}});
  // No access looks like a file that can't be found, while an input/output error is the server's
  // own failure.
  for (const auto& [err, status] : std::vector<std::pair<int, int>>{{EACCES, 404}, {EIO, 500}}) {
    // The callback returns the error to raise, or 0 for none, and picks out just the opening of
    // this one file. The fault ends with the loop turn, so the two errors never overlap.
    zodovud::path::ScopedFsFault fault([&, err = err](std::string_view step, std::string_view p) {
      return step == "open" && p == path.string() ? err : 0;
    });
    const CurlAnswer a = curl({u});
    EXPECT_EQ(a.status, status) << err;
    // Empty, unlike the "File not found" text for a file that doesn't exist.
    EXPECT_EQ(a.body, "") << err;
  }
}

// FFmpeg writes an MP4 file's index behind the media data by default, so a reader that wants the
// duration has to jump towards the end, which over HTTP takes range requests.
TEST_F(FsProxyServerTest, FfprobeSeeksThroughTheProxy) {
  const fs::path video = inputs_ / "five.mp4";
  const std::string make = fmt::format(
      "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=duration=5:size=160x120:rate=10 "
      "-c:v mpeg4 '{}' </dev/null",
      video.string());
  // Without the video the comparison below would have no meaning, so the test stops here.
  ASSERT_EQ(std::system(make.c_str()), 0);
  track("file_video0000", video);
  const auto duration = [](const std::string& input) {
    // The quotes matter for the URL: without them the shell would take "&" as the end of the
    // command. Standard input is closed off so that the tool can't wait for it.
    const std::string command = fmt::format(
        "ffprobe -v error -show_entries format=duration -of default=nw=1:nk=1 '{}' </dev/null",
        input);
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
      char buf[256];
      while (std::fgets(buf, sizeof buf, p))
        out += buf;
      ::pclose(p);
    }
    return out;
  };
  const std::string direct = duration(video.string());
  // A tool that fails prints nothing to its standard output. Two empty answers would be equal, so
  // the direct one must hold a duration first.
  ASSERT_FALSE(direct.empty());
  EXPECT_EQ(duration(url({"INPUT_FILE", {{"id", "file_video0000"}}})), direct);
}

// The same fixture gets a second server, as after a restart: the file stays tracked, and only the
// endpoint and the secret are new.
TEST_F(FsProxyServerTest, UrlsOfAnEarlierRunMatchNoRoute) {
  write(inputs_ / "clip.mp4", "0123");
  track("file_restart00", inputs_ / "clip.mp4");
  const Signed query{"INPUT_FILE", {{"id", "file_restart00"}}};
  // Copied before `runtime_` is replaced, because the old URLs are built from it later.
  const RuntimeState earlier = runtime_;
  // Has to come before `start`, which replaces the sender and the future of the running server.
  stop();
  runtime_ = fsproxy_runtime_state_new();
  start(runtime_);
  EXPECT_NE(runtime_.endpoint, earlier.endpoint);
  EXPECT_NE(runtime_.secret, earlier.secret);
  const CurlAnswer old = curl({url(query, earlier)});
  EXPECT_EQ(old.status, 404);
  // The empty body tells the two 404s apart: no route matched, whereas the proxy's own 404 carries
  // a text.
  EXPECT_EQ(old.body, "");
  // The earlier secret over the new endpoint is refused as well.
  const CurlAnswer old_secret = curl({url(query, RuntimeState{runtime_.endpoint, earlier.secret})});
  // With the right endpoint the request reaches the handler, so the 403 is due to the secret
  // alone.
  EXPECT_EQ(old_secret.status, 403);
  // A fresh URL is served, so the refusals above were not caused by the file or the new server.
  EXPECT_EQ(curl({url(query)}).body, "0123");
}

}  // namespace
}  // namespace tw::features::fsproxy
