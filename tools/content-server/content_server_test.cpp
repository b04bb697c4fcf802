// The content server: a root's regular files, and only those, served on 127.0.0.1 with strong
// ETags from their SHA-256; 304 for a matching If-None-Match, 404 for any other path, the head
// alone for HEAD; and the program's request log and its refusal of a port that is taken.
#include "content-server/content_files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "support/child_process.h"
#include "support/content_server.h"
#include "support/free_port.h"
#include "support/test_paths.h"

namespace tw::tools::content_server {
namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// A status of 0 means that the connection ended before a whole response head arrived.
struct Reply {
  unsigned status = 0;
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;
};

// One request written byte for byte, so that the target reaches the server as it stands.
Reply request(unsigned short port, std::string_view method, std::string_view target,
              std::string_view extra_headers = "", std::string_view address = "127.0.0.1") {
  asio::io_context io;
  tcp::socket socket(io);
  socket.connect({asio::ip::make_address(address), port});
  // Each line in extra_headers must bring its own \r\n, because the Connection header follows it
  // directly.
  const std::string text = std::string(method) + " " + std::string(target) +
                           " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + std::string(extra_headers) +
                           "Connection: close\r\n\r\n";
  asio::write(socket, asio::buffer(text));
  std::string raw;
  boost::system::error_code ec;
  // Reads until the server closes the connection, which the Connection: close header asks for. End
  // of file arrives as an error in ec, so this overload is used instead of the throwing one, and
  // what was read stays in raw.
  asio::read(socket, asio::dynamic_buffer(raw), ec);
  Reply reply;
  const std::size_t head_end = raw.find("\r\n\r\n");
  if (head_end == std::string::npos) return reply;
  std::istringstream head(raw.substr(0, head_end));
  std::string line;
  std::getline(head, line);
  // In "HTTP/1.1 200 OK" the version takes positions 0 to 7 and the space position 8, so the
  // status code is the three characters from position 9.
  reply.status = static_cast<unsigned>(std::stoul(line.substr(9, 3)));
  // getline cuts at \n and leaves the \r, except on the last header, whose \r\n was cut off with
  // the blank line.
  while (std::getline(head, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::size_t colon = line.find(':');
    std::string name = line.substr(0, colon);
    for (char& c : name)
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // For "ETag: \"x\"" the colon is at 4 and the value starts at 6. A repeated header keeps its
    // last value.
    reply.headers[name] = line.substr(line.find_first_not_of(' ', colon + 1));
  }
  reply.body = raw.substr(head_end + 4);
  return reply;
}

// Creates the parent folders first, since ofstream does not. The temporary stream is closed at the
// end of the statement, so the file is complete on return.
void write_file(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Gives each test its own folder, with a root to be served and, beside it, files that must not be
// reachable. Three regular files and two links lie in the root.
class ContentServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(root_ / "remote-config/manifest/v1.json", "{\"v\":1}\n");
    // The length is passed because the text holds a zero byte, at which a plain C string would
    // end. The body is thus 6 bytes, the last one not valid UTF-8.
    write_file(root_ / "dependencies/linux-x64/ffmpeg.zip", std::string("PK\3\4\0\xff", 6));
    write_file(root_ / "empty", "");
    // Beside the root, where a path that climbs out of it would land.
    write_file(dir_ / "secret.txt", "outside");
    write_file(dir_ / "elsewhere/inner.txt", "outside too");
    fs::create_symlink(dir_ / "secret.txt", root_ / "linked.txt");
    fs::create_directory_symlink(dir_ / "elsewhere", root_ / "linked-folder");
  }
  // remove_all deletes the links themselves and does not follow them.
  void TearDown() override { fs::remove_all(dir_); }

  // The loaded root served the way the program serves it.
  std::unique_ptr<testing::ContentServer> serve_root() {
    auto files = content_files_load(root_);
    EXPECT_TRUE(files) << files.error().full_text();
    auto server = std::make_unique<testing::ContentServer>();
    for (const ContentFile& f : *files)
      server->serve(f.path, {.body = f.body, .etag = f.etag});
    return server;
  }

  // The process id and the test name keep tests that run at the same time out of each other's
  // folders.
  fs::path dir_ =
      fs::temp_directory_path() / ("tw-content-server-" + std::to_string(::getpid()) + "-" +
                                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
  // Built from dir_, so it must stay declared after it: members are initialised in declaration
  // order.
  fs::path root_ = dir_ / "root";
};

TEST_F(ContentServerTest, LoadsEveryRegularFileUnderItsPathWithItsSha256AndNoLinks) {
  auto files = content_files_load(root_);
  ASSERT_TRUE(files) << files.error().full_text();
  std::vector<std::string> paths;
  for (const ContentFile& f : *files)
    paths.push_back(f.path);
  // ElementsAre also checks the order, which the indexes below depend on: 0 is the zip, 1 the
  // empty file, 2 the manifest.
  EXPECT_THAT(paths, ElementsAre("/dependencies/linux-x64/ffmpeg.zip", "/empty",
                                 "/remote-config/manifest/v1.json"));
  // The SHA-256 of the empty text, as sha256sum gives it.
  EXPECT_EQ((*files)[1].etag,
            "\"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855\"");
  EXPECT_EQ((*files)[0].body, std::string("PK\3\4\0\xff", 6));
  EXPECT_NE((*files)[0].etag, (*files)[2].etag);

  auto missing = content_files_load(dir_ / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().full_text(), "content root unreadable: " + (dir_ / "missing").string());
}

TEST_F(ContentServerTest, AnswersAMatchingETagWith304WithoutABodyAndHeadWithoutTheBody) {
  auto server = serve_root();
  const Reply first = request(server->port(), "GET", "/remote-config/manifest/v1.json");
  EXPECT_EQ(first.status, 200u);
  EXPECT_EQ(first.body, "{\"v\":1}\n");
  // at() throws when the header is missing, which fails the test.
  const std::string etag = first.headers.at("etag");
  EXPECT_EQ(etag, content_etag("{\"v\":1}\n"));

  // The ETag goes back with its quotes, exactly as it was received.
  const Reply again = request(server->port(), "GET", "/remote-config/manifest/v1.json",
                              "If-None-Match: " + etag + "\r\n");
  EXPECT_EQ(again.status, 304u);
  EXPECT_EQ(again.body, "");
  EXPECT_EQ(again.headers.at("etag"), etag);

  // A well-formed ETag that does not match must bring the full body again.
  const Reply other = request(server->port(), "GET", "/remote-config/manifest/v1.json",
                              "If-None-Match: \"older\"\r\n");
  EXPECT_EQ(other.status, 200u);
  EXPECT_EQ(other.body, "{\"v\":1}\n");

  const Reply head = request(server->port(), "HEAD", "/dependencies/linux-x64/ffmpeg.zip");
  EXPECT_EQ(head.status, 200u);
  // HEAD announces the 6 bytes that GET would send, though no body follows.
  EXPECT_EQ(head.headers.at("content-length"), "6");
  EXPECT_EQ(head.body, "");
}

// Paths are matched as sent, with no decoding or normalising. The targets climb out of the root,
// plainly or percent-encoded, go through links, or name folders. Some would resolve to a loaded
// file, such as "/remote-config/manifest/../manifest/v1.json", and still get 404.
TEST_F(ContentServerTest, AnswersEveryPathOutsideTheLoadedFilesWith404) {
  auto server = serve_root();
  for (const char* target :
       {"/secret.txt", "/../secret.txt", "/..%2fsecret.txt", "/%2e%2e/secret.txt",
        "/%2E%2E%2Fsecret.txt", "/remote-config/../../secret.txt",
        "/remote-config/manifest/../manifest/v1.json", "//remote-config/manifest/v1.json",
        "/remote-config%2fmanifest%2fv1.json", "/linked.txt", "/linked-folder/inner.txt", "/",
        "/remote-config", "/remote-config/manifest/"}) {
    const Reply reply = request(server->port(), "GET", target);
    EXPECT_EQ(reply.status, 404u) << target;
    // Both files beside the root contain "outside", so this catches their text even in an error
    // reply.
    EXPECT_THAT(reply.body, Not(HasSubstr("outside"))) << target;
  }
}

TEST_F(ContentServerTest, ListensOn127001Only) {
  auto server = serve_root();
  // Shows that the server is answering, so the failure below comes from the address and not from a
  // server that is down.
  EXPECT_EQ(request(server->port(), "GET", "/empty").status, 200u);
  // Every 127.x address is this machine, but only 127.0.0.1 was bound.
  EXPECT_THROW(request(server->port(), "GET", "/empty", "", "127.0.0.2"),
               boost::system::system_error);
}

// The built program: its start line, one log line per request, and its stop.
TEST_F(ContentServerTest, TheProgramLogsEachRequestAndRefusesAPortThatIsTaken) {
  const std::string program = testing::build_path("tools/content-server/content-server").string();
  const unsigned short content = tw::testing::unclaimed_port();
  const unsigned short releases = tw::testing::unclaimed_port();
  {
    // One root is given with two ports, and the requests below go to both of them.
    testing::ChildProcess child(
        {.args = {program, "--root", root_.string(), "--content-port", std::to_string(content),
                  "--releases-port", std::to_string(releases)},
         .stdin_null = true});
    // Waits for the start line before the first request. The count is 3 because the two links are
    // left out.
    EXPECT_THAT(child.until("content-server:"),
                StartsWith("content-server: 3 files of " + root_.string()));
    EXPECT_EQ(request(releases, "GET", "/empty").status, 200u);
    EXPECT_EQ(request(content, "GET", "/../secret.txt").status, 404u);
    // The requests ran one after the other, so their log lines come in the same order. Each holds
    // the port, the method, the target as sent and the status.
    EXPECT_EQ(child.line(), std::to_string(releases) + " GET /empty 200");
    EXPECT_EQ(child.line(), std::to_string(content) + " GET /../secret.txt 404");
    child.signal(SIGTERM);
    // SIGTERM must lead to an orderly exit with status 0, not to death by the signal.
    EXPECT_EQ(child.wait(), 0);
  }

  // Keeps a port occupied and must outlive the program started below, which is told to use that
  // port for releases.
  testing::ContentServer holder;
  const fs::path errors = dir_ / "stderr.txt";
  testing::ChildProcess taken({.args = {program, "--root", root_.string(), "--content-port",
                                        std::to_string(tw::testing::unclaimed_port()),
                                        "--releases-port", std::to_string(holder.port())},
                               .stderr_file = errors,
                               .stdin_null = true});
  // Standard error goes to a file, so any output here would be a start line or log line from a
  // program that should have refused to start.
  EXPECT_EQ(taken.rest(), "");
  EXPECT_EQ(taken.wait(), 1);
  // Read only after wait(), when the program has ended and its message is complete.
  std::ifstream in(errors);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "content-server: 127.0.0.1:" + std::to_string(holder.port()) + " is in use\n");
}

}  // namespace
}  // namespace tw::tools::content_server
