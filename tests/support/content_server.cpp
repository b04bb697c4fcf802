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
#include <boost/beast/ssl.hpp>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace tw::testing {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

namespace {

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // tolower is undefined for negative values, which a plain char above 127 can be, hence the
    // casts.
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("content-server-certificate ") + what);
}

std::string bio_text(BIO* bio) {
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(n));
}

// `value` uses OpenSSL's configuration syntax. The certificate is passed as both issuer and
// subject because it signs itself. "hash" is computed from its public key, so the key must be set
// before this is called. X509_add_ext stores a copy, so the extension is still freed here.
void add_extension(X509* cert, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  check(extension != nullptr, "extension");
  X509_add_ext(cert, extension, -1);
  X509_EXTENSION_free(extension);
}

struct Certificate {
  std::string certificate_pem;
  std::string key_pem;
};

// A fresh self-signed authority for 127.0.0.1 that is its own server certificate: trusting its
// file trusts exactly this server.
Certificate make_loopback_certificate() {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
  check(key != nullptr, "key");
  std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), &X509_free);
  check(cert != nullptr, "new");
  // The field counts from zero: 2 means X.509 v3, the version that allows extensions.
  X509_set_version(cert.get(), 2);
  static std::atomic<long> serial{1};
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial++);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7 * 24 * 3600);
  X509_set_pubkey(cert.get(), key.get());
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  X509_set_issuer_name(cert.get(), name);
  add_extension(cert.get(), NID_basic_constraints, "critical,CA:TRUE");
  add_extension(cert.get(), NID_key_usage, "critical,keyCertSign,digitalSignature");
  add_extension(cert.get(), NID_subject_key_identifier, "hash");
  // Clients that reach the server by address check it against an IP entry here, so the common name
  // alone would not do.
  add_extension(cert.get(), NID_subject_alt_name, "IP:127.0.0.1");
  // Signing comes last because the signature covers every field set above. X509_sign returns the
  // signature's length, or 0 on failure.
  check(X509_sign(cert.get(), key.get(), EVP_sha256()) > 0, "sign");

  Certificate out;
  std::unique_ptr<BIO, decltype(&BIO_free)> cert_bio(BIO_new(BIO_s_mem()), &BIO_free);
  check(PEM_write_bio_X509(cert_bio.get(), cert.get()) == 1, "write");
  out.certificate_pem = bio_text(cert_bio.get());
  std::unique_ptr<BIO, decltype(&BIO_free)> key_bio(BIO_new(BIO_s_mem()), &BIO_free);
  check(PEM_write_bio_PrivateKey(key_bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) ==
            1,
        "write-key");
  out.key_pem = bio_text(key_bio.get());
  return out;
}

// Errors are dropped, since the peer may already be gone. The descriptor itself is released when
// the session's socket is destroyed.
void close_stream(tcp::socket& socket) {
  beast::error_code ec;
  socket.shutdown(tcp::socket::shutdown_both, ec);
}

}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (iequals(n, name)) return v;
  }
  return std::nullopt;
}

// `mutex` guards `resources` and `requests`. `options`, `tls` and `ca_file` are set before the
// thread starts and only read afterwards, so they need no lock. `io` is declared before `acceptor`
// so that it outlives it.
struct ContentServer::Impl {
  ContentServerOptions options;
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::optional<ssl::context> tls;
  std::string ca_file;
  std::thread thread;
  mutable std::mutex mutex;
  std::map<std::string, ServedResource, std::less<>> resources;
  std::vector<RecordedRequest> requests;

  // Sessions are spawned rather than awaited, so a stalled or delayed one does not hold up the
  // next connection. An accept error ends the loop.
  asio::awaitable<void> accept_loop() {
    for (;;) {
      beast::error_code ec;
      tcp::socket socket =
          co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
      if (tls) {
        runtime::spawn_reported(io.get_executor(), tls_session(std::move(socket)),
                                "content-server-session");
      } else {
        runtime::spawn_reported(io.get_executor(), plain_session(std::move(socket)),
                                "content-server-session");
      }
    }
  }

  // The body written by hand in slices, for the resources that stall, throttle or send no length.
  asio::awaitable<void> plain_session(tcp::socket socket) { co_await session(socket); }

  asio::awaitable<void> tls_session(tcp::socket socket) {
    beast::error_code ec;
    ssl::stream<tcp::socket> stream(std::move(socket), *tls);
    co_await stream.async_handshake(ssl::stream_base::server,
                                    asio::redirect_error(asio::use_awaitable, ec));
    // A failed handshake ends the session before a request is read, so it leaves nothing in
    // `requests`.
    if (ec) co_return;
    co_await session(stream);
  }

  // The TLS close notice first, so that a body without a length ends cleanly.
  asio::awaitable<void> close_stream(ssl::stream<tcp::socket>& stream) {
    beast::error_code ec;
    // async_shutdown waits for the peer's own close notice, which may never come. After two
    // seconds the timer closes the socket, which makes the pending shutdown finish with an error.
    // A cancelled wait reports an error to the handler, which then leaves the stream alone.
    asio::steady_timer timer(io, std::chrono::seconds(2));
    timer.async_wait([&stream](beast::error_code e) {
      if (!e) stream.next_layer().close();
    });
    co_await stream.async_shutdown(asio::redirect_error(asio::use_awaitable, ec));
    timer.cancel();
    stream.next_layer().close(ec);
  }
  asio::awaitable<void> close_stream(tcp::socket& socket) {
    // The qualified name is needed: inside this class a plain `close_stream` finds only the member
    // overloads, and this call would recurse.
    tw::testing::close_stream(socket);
    co_return;
  }

  template <class Stream>
  asio::awaitable<void> send_paced(Stream& socket, const ServedResource& resource) {
    beast::error_code ec;
    std::string head = "HTTP/1.1 " + std::to_string(resource.status) + " Status\r\n";
    // The length announced is that of the whole body even when a stall will end it early, so the
    // client can tell that bytes are missing.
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
    // An empty body skips the loop. A `stall_after` at or beyond the body's size never stalls
    // either, because the loop ends first.
    while (!ec && sent < resource.body.size()) {
      // At 50 bytes a second the slice is 5, so a 12-byte body goes out as 5, 5 and 2, with 100 ms
      // after each. Rates below 10 still send one byte a slice.
      std::size_t n = std::min(slice, resource.body.size() - sent);
      if (resource.stall_after) {
        if (sent >= *resource.stall_after) {
          asio::steady_timer timer(io, resource.stall_for);
          co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
          break;
        }
        // Clips the slice so that `sent` lands exactly on the stall point: with `stall_after` 10
        // this pass sends 10 bytes and the next one waits. The check above keeps the subtraction
        // from wrapping.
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
    co_await close_stream(socket);
  }

  // Called before the response is written and without the mutex held, so the callback may call
  // `serve` or `requests`. While it runs, no other session advances.
  void answered(const RecordedRequest& request, unsigned status) {
    if (options.on_answered) options.on_answered(request, status);
  }

  template <class Stream>
  asio::awaitable<void> session(Stream& socket) {
    beast::error_code ec;
    beast::flat_buffer buffer;
    http::request<http::string_body> req;
    co_await http::async_read(socket, buffer, req, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;

    RecordedRequest recorded;
    recorded.method = std::string(req.method_string());
    recorded.target = std::string(req.target());
    recorded.body = req.body();
    for (const auto& f : req) {
      recorded.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
    }
    std::optional<std::string> if_none_match = recorded.header("If-None-Match");
    // The resource is copied out so that a later `serve` or `remove` cannot change it while this
    // coroutine is suspended, and so that the lock is never held across a co_await.
    std::optional<ServedResource> resource;
    {
      std::lock_guard lock(mutex);
      if (options.record_requests) requests.push_back(recorded);
      std::string_view path = recorded.target;
      // "/a?x=1" is looked up as "/a", while the recorded target keeps its query.
      if (auto q = path.find('?'); q != std::string_view::npos) path = path.substr(0, q);
      if (auto it = resources.find(path); it != resources.end()) resource = it->second;
    }

    if (resource && resource->delay.count() > 0) {
      asio::steady_timer timer(io, resource->delay);
      co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }

    // Tested first, so it wins over the stall and throttle settings. An 11-byte body is announced
    // as 11 and sent as 5. The status is 200 whatever the resource says.
    if (resource && resource->cut_body) {
      std::string raw =
          "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(resource->body.size()) + "\r\n";
      if (resource->etag) raw += "ETag: " + *resource->etag + "\r\n";
      raw += "Connection: close\r\n\r\n";
      raw += resource->body.substr(0, resource->body.size() / 2);
      answered(recorded, 200);
      co_await asio::async_write(socket, asio::buffer(raw),
                                 asio::redirect_error(asio::use_awaitable, ec));
      // Under TLS this shuts down the TCP socket beneath the stream, without a close notice, so
      // the client sees a broken connection.
      tw::testing::close_stream(beast::get_lowest_layer(socket));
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
      // The header is compared as one whole string, so a list of tags or `*` does not match.
      const bool not_modified = resource->status == 200 && resource->etag && if_none_match &&
                                *if_none_match == *resource->etag;
      res.result(not_modified ? 304u : resource->status);
      if (resource->etag) res.set(http::field::etag, *resource->etag);
      for (const auto& [n, v] : resource->headers)
        res.set(n, v);
      // prepare_payload throws for a 204 or 304 that has a body.
      if (!not_modified && resource->status != 204 && resource->status != 304)
        res.body() = resource->body;
    }
    // Sets Content-Length from the body, so it must follow the body's assignment and precede the
    // copy of the head made for HEAD.
    res.prepare_payload();
    answered(recorded, res.result_int());
    if (req.method() == http::verb::head) {
      // The head a GET gets, its Content-Length included, and no body.
      http::response<http::empty_body> head{res.base()};
      co_await http::async_write(socket, head, asio::redirect_error(asio::use_awaitable, ec));
    } else {
      co_await http::async_write(socket, res, asio::redirect_error(asio::use_awaitable, ec));
    }
    co_await close_stream(socket);
  }
};

ContentServer::ContentServer() : ContentServer(ContentServerOptions{}) {}

ContentServer::ContentServer(ContentServerOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
  if (impl_->options.tls) {
    const Certificate certificate = make_loopback_certificate();
    auto& tls = impl_->tls.emplace(ssl::context::tls_server);
    tls.use_certificate(asio::buffer(certificate.certificate_pem), ssl::context::pem);
    tls.use_private_key(asio::buffer(certificate.key_pem), ssl::context::pem);
    // The process id and this counter give each server its own file, even with several alive at
    // once.
    static std::atomic<int> files{0};
    impl_->ca_file = (std::filesystem::temp_directory_path() /
                      ("tw-content-server-" + std::to_string(::getpid()) + "-" +
                       std::to_string(files++) + ".pem"))
                         .string();
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // constructor returns. The private key is not written to it.
    std::ofstream(impl_->ca_file) << certificate.certificate_pem;
  }
  tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), impl_->options.port);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen();
  // Must come before the thread starts, because run() returns at once when the io_context has no
  // work.
  runtime::spawn_reported(impl_->io.get_executor(), impl_->accept_loop(),
                          "content-server-accept-loop");
  impl_->thread = std::thread([this] { impl_->io.run(); });
}

ContentServer::~ContentServer() {
  // Makes run() return without waiting for open sessions, so a 30-second stall does not delay the
  // destructor. The join must follow before Impl goes, since the handlers use its members.
  impl_->io.stop();
  impl_->thread.join();
  if (!impl_->ca_file.empty()) {
    std::error_code ec;
    std::filesystem::remove(impl_->ca_file, ec);
  }
}

const std::string& ContentServer::ca_file() const {
  return impl_->ca_file;
}

unsigned short ContentServer::port() const {
  // Asks the socket, since with port 0 the system chooses the number at bind.
  return impl_->acceptor.local_endpoint().port();
}

std::string ContentServer::url(std::string_view path) const {
  return (impl_->tls ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port()) +
         std::string(path);
}

std::vector<std::string> ContentServer::proxy_environment() const {
  const std::string proxy = "http://127.0.0.1:" + std::to_string(port());
  return {"http_proxy=" + proxy, "https_proxy=" + proxy, "no_proxy=127.0.0.1,localhost"};
}

void ContentServer::serve(std::string path, ServedResource resource) {
  std::lock_guard lock(impl_->mutex);
  impl_->resources.insert_or_assign(std::move(path), std::move(resource));
}

void ContentServer::set_body(const std::string& path, std::string body) {
  std::lock_guard lock(impl_->mutex);
  // A path not yet served is created with the default settings. An existing ETag stays, so a
  // client that sends it still gets 304 after the change.
  impl_->resources[path].body = std::move(body);
}

void ContentServer::redirect(std::string path, std::string location, unsigned status) {
  ServedResource r;
  r.status = status;
  r.headers.emplace_back("Location", std::move(location));
  // `serve` takes the mutex, which is not recursive, so it must not be held here.
  serve(std::move(path), std::move(r));
}

void ContentServer::remove(const std::string& path) {
  std::lock_guard lock(impl_->mutex);
  impl_->resources.erase(path);
}

std::vector<RecordedRequest> ContentServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  // Returns a copy made under the lock, so the caller can walk it while new requests arrive.
  return impl_->requests;
}

std::vector<RecordedRequest> ContentServer::requests_for(std::string_view path) const {
  std::lock_guard lock(impl_->mutex);
  std::vector<RecordedRequest> out;
  for (const auto& r : impl_->requests) {
    std::string_view t = r.target;
    if (auto q = t.find('?'); q != std::string_view::npos) t = t.substr(0, q);
    // The recorded target loses its query before the comparison, so `path` must be given without
    // one.
    if (t == path) out.push_back(r);
  }
  return out;
}

void ContentServer::clear_requests() {
  std::lock_guard lock(impl_->mutex);
  impl_->requests.clear();
}

}  // namespace tw::testing
