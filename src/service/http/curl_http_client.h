// CurlHttpClient: the program's HTTP client, libcurl run on the blocking pool.
//
// Every request has a connect time-out, a total time-out and a body limit. Only https URLs are
// fetched, and redirects are followed by hand (at most `max_redirects`) so that each hop passes
// the same check; a test build may also allow plain http to 127.0.0.1. No Accept-Encoding header
// is sent, so bodies arrive byte for byte as the server wrote them.
//
//   boost::asio::thread_pool blocking(2);
//   CurlHttpClient client(blocking.get_executor(), {.allow_loopback_http = true});
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

#include <boost/asio/any_io_executor.hpp>

#include "service/http/http_client.h"

namespace tw::service::http {

struct CurlHttpClientOptions {
  std::chrono::milliseconds connect_timeout = std::chrono::seconds(10);
  std::chrono::milliseconds total_timeout = std::chrono::seconds(60);
  std::size_t max_body_bytes = 16 * 1024 * 1024;
  int max_redirects = 10;
  // Test builds only: http://127.0.0.1 is fetched (and followed) like https.
  bool allow_loopback_http = false;
  // Test builds only: a PEM file of one more certificate authority trusted for https (the
  // loopback content server's own); the program never sets it.
  std::string ca_file;
};

class CurlHttpClient final : public HttpClient {
 public:
  explicit CurlHttpClient(boost::asio::any_io_executor blocking,
                          CurlHttpClientOptions options = {});

  boost::asio::awaitable<Result<HttpResponse>> get(std::string url,
                                                   std::vector<Header> headers) override;
  // The transfer runs on the blocking pool and waits there while the reader is behind, so at
  // most a few pieces are held in memory; the body limit and the time-outs are the call's own.
  boost::asio::awaitable<Result<HttpStream>> get_stream(std::string url,
                                                        std::vector<Header> headers,
                                                        HttpStreamLimits limits) override;

  // Sends the body once with the call's connect and total time-outs and follows no redirect: any
  // answer is the receipt, of whose body at most a few KiB are kept.
  boost::asio::awaitable<Result<HttpResponse>> post(std::string url, std::vector<Header> headers,
                                                    std::string body) override;

  const CurlHttpClientOptions& options() const { return options_; }

 private:
  boost::asio::awaitable<Result<HttpResponse>> on_blocking(
      std::function<Result<HttpResponse>()> transfer);

  boost::asio::any_io_executor blocking_;
  CurlHttpClientOptions options_;
};

// Whether a URL may be fetched under `options`: https, or http to 127.0.0.1 when allowed.
Result<> check_url_allowed(const std::string& url, const CurlHttpClientOptions& options);

}  // namespace tw::service::http
