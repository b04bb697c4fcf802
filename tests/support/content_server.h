// A loopback content server for tests: serves documents with ETags on 127.0.0.1, answers a
// matching If-None-Match with 304, records every request, and can be told to fail, delay,
// redirect, cut a body short, send it without a length, stall, throttle it or tamper with a
// document.
//
//   tw::testing::ContentServer server;
//   server.serve("/manifest.json", {.body = "{}", .etag = "\"v1\""});
//   std::string url = server.url("/manifest.json");   // http://127.0.0.1:<port>/manifest.json
//   ... fetch ...
//   EXPECT_EQ(server.requests_for("/manifest.json").size(), 1u);
//
// Paths that were never served answer 404; a path is looked up exactly as the request names it,
// so "/a/../b" or "/%2e%2e/b" is never the same path as "/b". HEAD gets the head a GET would,
// without the body. The server runs its own thread and stops in its destructor. It binds port 0
// unless told a port; a port it cannot bind throws `boost::system::system_error` from the
// constructor (`address_in_use` when another socket holds it).
//
// In TLS mode it serves https with a certificate made for it when it starts (a self-signed
// authority for 127.0.0.1), whose PEM file `ca_file()` names for the client to trust:
//
//   tw::testing::ContentServer server({.tls = true});
//   CurlHttpClient client(pool, {.ca_file = server.ca_file()});
//   server.url("/m.json");   // https://127.0.0.1:<port>/m.json
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tw::testing {

struct ServedResource {
  std::string body;
  // Sent as the ETag header when set; a request whose If-None-Match equals it byte for byte gets
  // 304 without a body (only while `status` is 200).
  std::optional<std::string> etag;
  unsigned status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  // Waits this long before the response head.
  std::chrono::milliseconds delay{0};
  // Announces the whole body's length, sends half of it and closes the connection.
  bool cut_body = false;
  // Sends no Content-Length: the body ends where the connection closes.
  bool no_length = false;
  // Sends this many bytes of the body, then waits `stall_for` and closes the connection.
  std::optional<std::size_t> stall_after;
  std::chrono::milliseconds stall_for{std::chrono::seconds(30)};
  // Sends the body at about this many bytes a second (0: at once).
  std::size_t bytes_per_second = 0;
};

struct RecordedRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // The first header of that name, compared case-insensitively.
  std::optional<std::string> header(std::string_view name) const;
};

struct ContentServerOptions {
  unsigned short port = 0;
  // Called on the server's thread once per answered request, with the status sent.
  std::function<void(const RecordedRequest&, unsigned status)> on_answered;
  // Keeps every request for `requests()`; a long-running server turns it off.
  bool record_requests = true;
  bool tls = false;
};

class ContentServer {
 public:
  ContentServer();
  explicit ContentServer(ContentServerOptions options);
  ~ContentServer();
  ContentServer(const ContentServer&) = delete;
  ContentServer& operator=(const ContentServer&) = delete;

  unsigned short port() const;
  std::string url(std::string_view path) const;
  // The certificate's PEM file in TLS mode (removed with the server); empty otherwise.
  const std::string& ca_file() const;
  // Environment entries for a started program that send its requests for every host but
  // loopback here, as to a proxy; unserved, a tunnel request or a proxied GET answers 404. The
  // built program names the maker's hosts; with these it asks nothing of them.
  std::vector<std::string> proxy_environment() const;

  void serve(std::string path, ServedResource resource);
  // Replaces the body of a served path, keeping everything else (a document changed after it
  // was signed).
  void set_body(const std::string& path, std::string body);
  // Answers `path` with `status` and a Location header pointing at `location`.
  void redirect(std::string path, std::string location, unsigned status = 302);
  void remove(const std::string& path);

  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests_for(std::string_view path) const;
  void clear_requests();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tw::testing
