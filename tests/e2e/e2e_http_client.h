// A blocking keep-alive HTTP client for the automation doors on loopback, and their requests, for
// figures that a client process's start would blur.
//
//   LoopbackClient client(port);
//   auto answer = client.send(api_request(http::verb::post, "/v1/files", files_body({path}), key));
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tw::testing::e2e {

class LoopbackClient {
 public:
  explicit LoopbackClient(std::uint16_t port) : socket_(io_) {
    socket_.connect({boost::asio::ip::address_v4::loopback(), port});
    socket_.set_option(boost::asio::ip::tcp::no_delay(true));
  }
  boost::beast::http::response<boost::beast::http::string_body> send(
      const boost::beast::http::request<boost::beast::http::string_body>& req) {
    namespace http = boost::beast::http;
    http::write(socket_, req);
    http::response_parser<http::string_body> parser;
    parser.body_limit(boost::none);
    http::read(socket_, buffer_, parser);
    return parser.release();
  }

 private:
  boost::asio::io_context io_;
  boost::asio::ip::tcp::socket socket_;
  boost::beast::flat_buffer buffer_;
};

// A request with the bearer `secret`; a POST carries `body` as JSON.
inline boost::beast::http::request<boost::beast::http::string_body> api_request(
    boost::beast::http::verb verb, std::string target, std::string body,
    const std::string& secret) {
  namespace http = boost::beast::http;
  http::request<http::string_body> req{verb, target, 11};
  req.set(http::field::host, "127.0.0.1");
  req.set(http::field::authorization, "Bearer " + secret);
  if (verb == http::verb::post) {
    req.set(http::field::content_type, "application/json");
    req.set(http::field::accept, "application/json, text/event-stream");
  }
  req.body() = std::move(body);
  req.prepare_payload();
  return req;
}

// A POST "/v1/files" body naming `paths`.
inline std::string files_body(const std::vector<std::string>& paths) {
  nlohmann::json files = nlohmann::json::array();
  for (const std::string& path : paths)
    files.push_back({{"inputFileAbsolutePath", path}});
  return nlohmann::json{{"files", files}}.dump();
}

}  // namespace tw::testing::e2e
