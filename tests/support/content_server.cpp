#include "support/content_server.h"

#include "lib/runtime/spawn_reported.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>
#include <thread>

namespace tw::testing {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (iequals(n, name)) return v;
  }
  return std::nullopt;
}

struct ContentServer::Impl {
  ContentServerOptions options;
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::thread thread;
  mutable std::mutex mutex;
  std::map<std::string, ServedResource, std::less<>> resources;
  std::vector<RecordedRequest> requests;

  asio::awaitable<void> accept_loop() {
    for (;;) {
      beast::error_code ec;
      tcp::socket socket =
          co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
      runtime::spawn_reported(io.get_executor(), session(std::move(socket)),
                              "content-server-session");
    }
  }

  // The body written by hand in slices, for the resources that stall, throttle or send no length.
  asio::awaitable<void> send_paced(tcp::socket& socket, const ServedResource& resource) {
    beast::error_code ec;
    std::string head = "HTTP/1.1 " + std::to_string(resource.status) + " Status\r\n";
    if (!resource.no_length)
      head += "Content-Length: " + std::to_string(resource.body.size()) + "\r\n";
    for (const auto& [n, v] : resource.headers)
      head += n + ": " + v + "\r\n";
    head += "Connection: close\r\n\r\n";
    co_await asio::async_write(socket, asio::buffer(head),
                               asio::redirect_error(asio::use_awaitable, ec));
    // Ten slices a second when throttled.
    const std::size_t slice = resource.bytes_per_second
                                  ? std::max<std::size_t>(1, resource.bytes_per_second / 10)
                                  : 65536;
    std::size_t sent = 0;
    while (!ec && sent < resource.body.size()) {
      std::size_t n = std::min(slice, resource.body.size() - sent);
      if (resource.stall_after) {
        if (sent >= *resource.stall_after) {
          asio::steady_timer timer(io, resource.stall_for);
          co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
          break;
        }
        n = std::min(n, *resource.stall_after - sent);
      }
      co_await asio::async_write(socket, asio::buffer(resource.body.data() + sent, n),
                                 asio::redirect_error(asio::use_awaitable, ec));
      sent += n;
      if (resource.bytes_per_second) {
        asio::steady_timer timer(io, std::chrono::milliseconds(100));
        co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      }
    }
    socket.shutdown(tcp::socket::shutdown_both, ec);
  }

  void answered(const RecordedRequest& request, unsigned status) {
    if (options.on_answered) options.on_answered(request, status);
  }

  asio::awaitable<void> session(tcp::socket socket) {
    beast::error_code ec;
    beast::flat_buffer buffer;
    http::request<http::string_body> req;
    co_await http::async_read(socket, buffer, req, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;

    RecordedRequest recorded;
    recorded.method = std::string(req.method_string());
    recorded.target = std::string(req.target());
    for (const auto& f : req) {
      recorded.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
    }
    std::optional<std::string> if_none_match = recorded.header("If-None-Match");
    std::optional<ServedResource> resource;
    {
      std::lock_guard lock(mutex);
      if (options.record_requests) requests.push_back(recorded);
      std::string_view path = recorded.target;
      if (auto q = path.find('?'); q != std::string_view::npos) path = path.substr(0, q);
      if (auto it = resources.find(path); it != resources.end()) resource = it->second;
    }

    if (resource && resource->delay.count() > 0) {
      asio::steady_timer timer(io, resource->delay);
      co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }

    if (resource && resource->cut_body) {
      std::string raw =
          "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(resource->body.size()) + "\r\n";
      if (resource->etag) raw += "ETag: " + *resource->etag + "\r\n";
      raw += "Connection: close\r\n\r\n";
      raw += resource->body.substr(0, resource->body.size() / 2);
      answered(recorded, 200);
      co_await asio::async_write(socket, asio::buffer(raw),
                                 asio::redirect_error(asio::use_awaitable, ec));
      socket.shutdown(tcp::socket::shutdown_both, ec);
      co_return;
    }

    if (resource && (resource->no_length || resource->stall_after || resource->bytes_per_second)) {
      answered(recorded, resource->status);
      co_await send_paced(socket, *resource);
      co_return;
    }

    http::response<http::string_body> res;
    res.version(11);
    res.keep_alive(false);
    if (!resource) {
      res.result(http::status::not_found);
      res.body() = "not found";
    } else {
      const bool not_modified = resource->status == 200 && resource->etag && if_none_match &&
                                *if_none_match == *resource->etag;
      res.result(not_modified ? 304u : resource->status);
      if (resource->etag) res.set(http::field::etag, *resource->etag);
      for (const auto& [n, v] : resource->headers)
        res.set(n, v);
      if (!not_modified && resource->status != 204 && resource->status != 304)
        res.body() = resource->body;
    }
    res.prepare_payload();
    answered(recorded, res.result_int());
    if (req.method() == http::verb::head) {
      // The head a GET gets, its Content-Length included, and no body.
      http::response<http::empty_body> head{res.base()};
      co_await http::async_write(socket, head, asio::redirect_error(asio::use_awaitable, ec));
    } else {
      co_await http::async_write(socket, res, asio::redirect_error(asio::use_awaitable, ec));
    }
    socket.shutdown(tcp::socket::shutdown_both, ec);
  }
};

ContentServer::ContentServer() : ContentServer(ContentServerOptions{}) {}

ContentServer::ContentServer(ContentServerOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
  tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), impl_->options.port);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen();
  runtime::spawn_reported(impl_->io.get_executor(), impl_->accept_loop(),
                          "content-server-accept-loop");
  impl_->thread = std::thread([this] { impl_->io.run(); });
}

ContentServer::~ContentServer() {
  impl_->io.stop();
  impl_->thread.join();
}

unsigned short ContentServer::port() const {
  return impl_->acceptor.local_endpoint().port();
}

std::string ContentServer::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port()) + std::string(path);
}

void ContentServer::serve(std::string path, ServedResource resource) {
  std::lock_guard lock(impl_->mutex);
  impl_->resources.insert_or_assign(std::move(path), std::move(resource));
}

void ContentServer::set_body(const std::string& path, std::string body) {
  std::lock_guard lock(impl_->mutex);
  impl_->resources[path].body = std::move(body);
}

void ContentServer::redirect(std::string path, std::string location, unsigned status) {
  ServedResource r;
  r.status = status;
  r.headers.emplace_back("Location", std::move(location));
  serve(std::move(path), std::move(r));
}

void ContentServer::remove(const std::string& path) {
  std::lock_guard lock(impl_->mutex);
  impl_->resources.erase(path);
}

std::vector<RecordedRequest> ContentServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

std::vector<RecordedRequest> ContentServer::requests_for(std::string_view path) const {
  std::lock_guard lock(impl_->mutex);
  std::vector<RecordedRequest> out;
  for (const auto& r : impl_->requests) {
    std::string_view t = r.target;
    if (auto q = t.find('?'); q != std::string_view::npos) t = t.substr(0, q);
    if (t == path) out.push_back(r);
  }
  return out;
}

void ContentServer::clear_requests() {
  std::lock_guard lock(impl_->mutex);
  impl_->requests.clear();
}

}  // namespace tw::testing
