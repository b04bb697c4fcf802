/*
 * Runs HTTP transfers with libcurl's blocking easy interface on a separate executor and hands the
 * results to Asio coroutines. `get` and `post` give a closure to `on_blocking` and receive the
 * collected answer of `perform_once`; `get_stream` runs `stream`, which pushes the head and then
 * body pieces through two bounded channels. curl reports through C callbacks whose user pointer is
 * a struct on the transfer's stack, and both kinds read the head with `read_head_line`. Redirects
 * are not left to curl: `perform` and `stream` loop over the hops, so that `check_url_allowed`
 * sees a target before it is contacted.
 */
#include "service/http/curl_http_client.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>

namespace tw::service::http {
namespace asio = boost::asio;

namespace {

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // The cast matters: `tolower` is undefined for a negative char, which bytes above 0x7F can be.
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
    s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

void global_init_once() {
  static std::once_flag once;
  // curl's global set-up is not thread-safe in every build, and each client constructor comes
  // through here, so it must run just once.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// What the callbacks of one transfer collect.
struct Transfer {
  std::size_t max_body = 0;
  // Set at the blank line of a final head; tells a failed request from an answer whose body
  // failed.
  bool head_complete = false;
  bool body_too_large = false;
  long status = 0;
  std::vector<Header> headers;
  std::string body;
};

enum class HeadLine { kStatus, kHeader, kEnd };

// One line of a response head as curl hands it over. A status line starts a new head (after an
// interim 1xx answer, or at each redirect hop) and sets `status`; a "name: value" line is kept;
// the blank line ends the head.
HeadLine read_head_line(std::string_view line, long& status, std::vector<Header>& headers) {
  if (line.starts_with("HTTP/")) {
    // Drops the headers of the earlier head, so only those of the last one remain. For `HTTP/1.1
    // 301 Moved` the space is at 8 and the three characters from 9 give 301; without a space the
    // status is 0.
    headers.clear();
    auto space = line.find(' ');
    status = space == std::string_view::npos
                 ? 0
                 : std::atol(std::string(line.substr(space + 1, 3)).c_str());
    return HeadLine::kStatus;
  }
  std::string_view content = trim_blanks(line);
  if (content.empty()) return HeadLine::kEnd;
  auto colon = content.find(':');
  if (colon != std::string_view::npos) {
    headers.emplace_back(std::string(content.substr(0, colon)),
                         std::string(trim_blanks(content.substr(colon + 1))));
  }
  return HeadLine::kHeader;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  switch (read_head_line(line, t->status, t->headers)) {
    case HeadLine::kStatus:
      t->head_complete = false;
      break;
    case HeadLine::kEnd:
      // An interim answer such as 100 also ends with a blank line, but the real head is still to
      // come.
      if (t->status >= 200) t->head_complete = true;
      break;
    case HeadLine::kHeader:
      break;
  }
  return line.size();
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  // A body of exactly `max_body` bytes passes: with a limit of 10 and 8 bytes held, 2 more fit and
  // 3 stop the transfer.
  if (t->body.size() + n > t->max_body) {
    t->body_too_large = true;
    return 0;  // makes curl stop with a write error
  }
  t->body.append(data, n);
  return n;
}

std::string curl_error_text(CURLcode code, const char* detail) {
  std::string text = curl_easy_strerror(code);
  if (detail && *detail) {
    std::string_view d = trim_blanks(detail);
    text += ": ";
    text += d;
  }
  return text;
}

bool is_redirect_status(long status);
Result<std::unique_ptr<curl_slist, SlistDeleter>> header_list(const std::vector<Header>& headers);

struct Hop {
  HttpResponse response;
  std::string redirect_url;  // absolute, when the answer is a redirect with a Location
};

// A POST's answer is only a receipt: this much of its body is read, the rest dropped.
constexpr std::size_t kPostAnswerBodyBytes = 4096;

// GET, or POST of `post_body` when given.
Result<Hop> perform_once(const std::string& url, const std::vector<Header>& headers,
                         const CurlHttpClientOptions& options,
                         const std::string* post_body = nullptr) {
  // A fresh handle for each hop carries no state over, and the time-outs below start anew for each
  // hop.
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return fail("http-client-create-failed");
  CURL* h = easy.get();

  auto list = TW_TRY(header_list(headers));
  if (post_body) {
    // No "Expect: 100-continue" round trip before the body.
    curl_slist* next = curl_slist_append(list.get(), "Expect:");
    if (!next) return fail("http-client-create-failed");
    (void)list.release();
    list.reset(next);
  }

  Transfer t;
  t.max_body = post_body ? kPostAnswerBodyBytes : options.max_body_bytes;
  // Starts empty, so `curl_error_text` adds a detail only when curl wrote one.
  char errbuf[CURL_ERROR_SIZE] = {0};

  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  if (post_body) {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    // curl keeps this pointer and copies nothing, so the body must outlive the transfer; the
    // explicit size below lets it hold NUL bytes.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, post_body->data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(post_body->size()));
  } else {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  }
  // Transfers run on pool threads, where curl must not use signals for its time-outs.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // curl must not follow a redirect by itself: `perform` checks the target first, and `post`
  // returns the redirect as its answer.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(options.connect_timeout.count()));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(options.total_timeout.count()));
  // Loopback never goes through a proxy.
  curl_easy_setopt(h, CURLOPT_NOPROXY, "127.0.0.1,localhost");
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  if (!options.ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, options.ca_file.c_str());
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  if (list) curl_easy_setopt(h, CURLOPT_HTTPHEADER, list.get());

  const CURLcode code = curl_easy_perform(h);
  Hop hop;
  if (code != CURLE_OK) {
    // Before a complete head there is no answer, so the call as a whole fails. Once the head is
    // there, the caller gets status and headers, and only the body holds the error. `redirect_url`
    // stays empty on this path, so `perform` follows nothing.
    if (!t.head_complete) return fail(curl_error_text(code, errbuf));
    hop.response.status = t.status;
    hop.response.headers = std::move(t.headers);
    if (t.body_too_large) {
      hop.response.body = fail(fmt::format("http-body-too-large limit={}", options.max_body_bytes));
    } else {
      hop.response.body = fail(curl_error_text(code, errbuf));
    }
    return hop;
  }
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  hop.response.status = status;
  hop.response.headers = std::move(t.headers);
  hop.response.body = std::move(t.body);
  if (is_redirect_status(status)) {
    char* location = nullptr;
    // curl builds the absolute target from the request URL and Location. The string belongs to the
    // handle and is copied before the handle is freed.
    if (curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location)
      hop.redirect_url = location;
  }
  return hop;
}

Result<void> check_request(const std::string& url, const std::vector<Header>& headers,
                           const CurlHttpClientOptions& options) {
  for (const auto& [name, value] : headers) {
    if (!is_valid_header_value(value))
      return fail(fmt::format("http-header-value-invalid name={}", name));
  }
  return check_url_allowed(url, options);
}

Result<std::unique_ptr<curl_slist, SlistDeleter>> header_list(const std::vector<Header>& headers) {
  std::unique_ptr<curl_slist, SlistDeleter> list;
  for (const auto& [name, value] : headers) {
    // "Name;" is curl's way of sending a header with an empty value.
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    // `curl_slist_append` returns the head of the list, which is the same pointer unless the list
    // was empty. It must be released before the reset, or the reset would free the list it has
    // just taken. On failure the old list is untouched and `list` still frees it.
    curl_slist* next = curl_slist_append(list.get(), line.c_str());
    if (!next) return fail("http-client-create-failed");
    (void)list.release();
    list.reset(next);
  }
  return list;
}

bool is_redirect_status(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

Result<HttpResponse> perform(std::string url, const std::vector<Header>& headers,
                             const CurlHttpClientOptions& options) {
  TW_TRY(check_request(url, headers, options));
  for (int redirects = 0;; ++redirects) {
    Hop hop = TW_TRY(perform_once(url, headers, options));
    if (hop.redirect_url.empty()) return std::move(hop.response);
    // With a limit of 3, the first request and three redirects are carried out, and a fourth
    // redirect fails here. A limit of 0 refuses the first one.
    if (redirects >= options.max_redirects)
      return fail(fmt::format("http-too-many-redirects limit={}", options.max_redirects));
    TW_TRY(tw::context(check_url_allowed(hop.redirect_url, options),
                       "http-redirect-refused status=" + std::to_string(hop.response.status)));
    url = std::move(hop.redirect_url);
  }
}

// One streamed transfer on a blocking thread: the final head goes to `head`, the body's pieces to
// `body`. Both sends wait while the reader is behind; a send that fails (the reader is gone)
// aborts the transfer at once.
struct StreamTransfer {
  const HttpStreamLimits& limits;
  Sender<Result<HttpStreamHead>>& head;
  Sender<HttpStreamPiece>& body;
  bool head_sent = false;
  bool redirect = false;
  bool reader_gone = false;
  bool too_large = false;
  long status = 0;
  std::vector<Header> headers;
  std::uint64_t body_bytes = 0;

  bool send_head() {
    HttpStreamHead h{status, std::move(headers), std::nullopt};
    bool chunked = false;
    for (const auto& [name, value] : h.headers) {
      // Any Transfer-Encoding is taken as chunked, and a Content-Length beside it is then ignored,
      // because it does not give the body's length.
      if (iequals(name, "Transfer-Encoding")) chunked = true;
    }
    for (const auto& [name, value] : h.headers) {
      if (chunked || !iequals(name, "Content-Length") || value.empty()) continue;
      std::uint64_t n = 0;
      bool digits = true;
      for (char c : value) {
        // The bound keeps `n * 10 + 9` within 64 bits. `320` builds up as 3, 32, 320; a sign, a
        // blank or a number too large leaves `content_length` unset. The first Content-Length that
        // is not empty decides.
        if (c < '0' || c > '9' || n > (UINT64_MAX - 9) / 10) {
          digits = false;
          break;
        }
        n = n * 10 + static_cast<std::uint64_t>(c - '0');
      }
      if (digits) h.content_length = n;
      break;
    }
    head_sent = true;
    if (!head.send(std::move(h))) reader_gone = true;
    return !reader_gone;
  }
};

std::size_t on_stream_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<StreamTransfer*>(user);
  std::string_view line(data, size * count);
  // Lines are only collected until the blank line of a final head; the end of an interim 1xx head
  // is passed over.
  if (read_head_line(line, t->status, t->headers) != HeadLine::kEnd || t->status < 200)
    return line.size();
  bool has_location = false;
  for (const auto& [name, value] : t->headers) {
    if (iequals(name, "Location") && !value.empty()) has_location = true;
  }
  // A redirect's body is dropped and the next hop's head is the one handed over.
  t->redirect = is_redirect_status(t->status) && has_location;
  if (!t->redirect && !t->send_head()) return 0;
  return line.size();
}

std::size_t on_stream_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<StreamTransfer*>(user);
  const std::size_t n = size * count;
  // Reporting the bytes as taken lets the transfer end normally, so that `stream` can ask for the
  // redirect target.
  if (t->redirect) return n;
  if (!t->head_sent && !t->send_head()) return 0;
  // The piece that would pass the limit is not sent, so the reader gets no more than
  // `max_body_bytes`.
  if (t->body_bytes + n > t->limits.max_body_bytes) {
    t->too_large = true;
    return 0;
  }
  if (!t->body.send(std::string(data, n))) {
    t->reader_gone = true;
    return 0;
  }
  t->body_bytes += n;
  return n;
}

// Runs on the blocking executor and follows redirects like `perform`, but hands results over as
// they arrive. Errors go to `head` until a head was sent and to `body` after that.
void stream(std::string url, const std::vector<Header>& headers,
            const CurlHttpClientOptions& options, const HttpStreamLimits& limits,
            Sender<Result<HttpStreamHead>>& head, Sender<HttpStreamPiece>& body) {
  auto list = header_list(headers);
  if (!list) {
    head.send(fail(std::move(list).error()));
    return;
  }
  // curl counts this time in whole seconds, so milliseconds are rounded up: 1500 becomes 2, and
  // anything from 0 to 1000 becomes 1, since 0 would switch the check off.
  const long read_seconds =
      std::max<long>(1, static_cast<long>((limits.read_timeout.count() + 999) / 1000));
  for (int redirects = 0;; ++redirects) {
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    if (!easy) {
      head.send(fail("http-client-create-failed"));
      return;
    }
    CURL* h = easy.get();
    // New for each hop, so no status, headers or flags of the redirect carry over.
    StreamTransfer t{limits, head, body};
    char errbuf[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(limits.connect_timeout.count()));
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total_timeout.count()));
    // Less than one byte a second for the read time-out ends the transfer.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, read_seconds);
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 131072L);
    curl_easy_setopt(h, CURLOPT_NOPROXY, "127.0.0.1,localhost");
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    if (!options.ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, options.ca_file.c_str());
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_stream_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_stream_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    if (*list) curl_easy_setopt(h, CURLOPT_HTTPHEADER, list->get());

    const CURLcode code = curl_easy_perform(h);
    if (t.reader_gone) return;
    if (code != CURLE_OK) {
      Error error(t.too_large ? fmt::format("http-body-too-large limit={}", limits.max_body_bytes)
                              : curl_error_text(code, errbuf));
      // The caller reads one result from `head`, so a later error travels as the last body piece
      // and comes out of `next_chunk` as a failure.
      if (t.head_sent) {
        body.send(std::move(error));
      } else {
        head.send(fail(std::move(error)));
      }
      return;
    }
    if (!t.redirect) {
      if (!t.head_sent) t.send_head();
      return;
    }
    char* location = nullptr;
    std::string next;
    if (curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location)
      next = location;
    if (redirects >= options.max_redirects) {
      head.send(fail(fmt::format("http-too-many-redirects limit={}", options.max_redirects)));
      return;
    }
    if (auto allowed = check_url_allowed(next, options); !allowed) {
      head.send(fail(std::move(allowed).error().context("http-redirect-refused status=" +
                                                        std::to_string(t.status))));
      return;
    }
    url = std::move(next);
  }
}

}  // namespace

asio::awaitable<Result<std::optional<std::string>>> HttpStream::next_chunk() {
  // A closed channel is the regular end and gives success without a value; an `Error` piece gives
  // a failure.
  auto piece = co_await body_.async_receive();
  if (!piece) co_return std::optional<std::string>();
  if (auto* error = std::get_if<Error>(&*piece)) co_return fail(std::move(*error));
  co_return std::optional<std::string>(std::move(std::get<std::string>(*piece)));
}

asio::awaitable<Result<HttpStream>> CurlHttpClient::get_stream(std::string url,
                                                               std::vector<Header> headers,
                                                               HttpStreamLimits limits) {
  TW_CO_RETURN_IF_ERROR(check_request(url, headers, options_));
  // The caller takes a single head; up to 8 body pieces wait for the reader, and then `send` holds
  // the curl thread back.
  auto [head_tx, head_rx] = make_channel<Result<HttpStreamHead>>(1);
  auto [body_tx, body_rx] = make_channel<HttpStreamPiece>(8);
  asio::post(blocking_,
             [options = options_, limits, url = std::move(url), headers = std::move(headers),
              head = std::move(head_tx), body = std::move(body_tx)]() mutable {
               // A standard exception must not escape into the blocking executor; a caller still
               // waiting for its head receives the text as an error.
               try {
                 stream(std::move(url), headers, options, limits, head, body);
               } catch (const std::exception& e) {
                 head.try_send(fail(fmt::format("http-client-failed: {}", e.what())));
               }
             });
  auto head = co_await head_rx.async_receive();
  if (!head) co_return fail("http-client-failed");
  if (!*head) co_return fail(std::move(head->error()));
  co_return HttpStream(std::move(**head), std::move(body_rx));
}

// Control characters other than tab are refused, above all CR and LF, which would end the header
// line and start another. Reading bytes as unsigned lets UTF-8 pass; as negative chars they would
// fall below 0x20.
bool is_valid_header_value(std::string_view value) {
  for (unsigned char c : value) {
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  }
  return true;
}

// The first header of that name wins, whatever its case. The view points into this response and
// must not outlive it.
std::optional<std::string_view> HttpResponse::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (iequals(n, name)) return std::string_view(v);
  }
  return std::nullopt;
}

Result<> check_url_allowed(const std::string& url, const CurlHttpClientOptions& options) {
  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  if (!u) return fail("http-client-create-failed");
  // Flag 0 lets curl refuse a URL without a scheme instead of guessing one.
  if (curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
    return fail(fmt::format("http-url-invalid url={}", url));
  char* scheme = nullptr;
  char* host = nullptr;
  curl_url_get(u.get(), CURLUPART_SCHEME, &scheme, 0);
  curl_url_get(u.get(), CURLUPART_HOST, &host, 0);
  std::string s = scheme ? scheme : "";
  std::string hs = host ? host : "";
  curl_free(scheme);
  curl_free(host);
  if (s == "https") return {};
  if (s == "http" && options.allow_loopback_http && hs == "127.0.0.1") return {};
  return fail(fmt::format("http-url-refused url={}", url));
}

CurlHttpClient::CurlHttpClient(asio::any_io_executor blocking, CurlHttpClientOptions options)
    : blocking_(std::move(blocking)), options_(options) {
  global_init_once();
}

asio::awaitable<Result<HttpResponse>> CurlHttpClient::on_blocking(
    std::function<Result<HttpResponse>()> transfer) {
  // The transfer blocks a thread of the blocking pool; the awaiting coroutine is resumed on its
  // own executor.
  auto initiate = [this, transfer = std::move(transfer)](auto handler) mutable {
    asio::post(blocking_, [transfer = std::move(transfer), handler = std::move(handler)]() mutable {
      Result<HttpResponse> result = fail("http-client-failed");
      try {
        result = transfer();
      } catch (const std::exception& e) {
        result = fail(fmt::format("http-client-failed: {}", e.what()));
      }
      // Fetched first, because the next statement moves the handler away.
      auto ex = asio::get_associated_executor(handler);
      asio::post(ex, [handler = std::move(handler), result = std::move(result)]() mutable {
        std::move(handler)(std::move(result));
      });
    });
  };
  co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&,
                                          void(Result<HttpResponse>)>(std::move(initiate),
                                                                      asio::use_awaitable);
}

asio::awaitable<Result<HttpResponse>> CurlHttpClient::get(std::string url,
                                                          std::vector<Header> headers) {
  // The closure owns copies of the options and the request, so it needs nothing of the client
  // while it runs.
  auto transfer = [options = options_, url = std::move(url), headers = std::move(headers)] {
    return perform(url, headers, options);
  };
  co_return co_await on_blocking(std::move(transfer));
}

asio::awaitable<Result<HttpResponse>> CurlHttpClient::post(std::string url,
                                                           std::vector<Header> headers,
                                                           std::string body) {
  auto transfer = [options = options_, url = std::move(url), headers = std::move(headers),
                   body = std::move(body)]() -> Result<HttpResponse> {
    TW_TRY(check_request(url, headers, options));
    // Sends one request and follows no redirect: a 3xx answer goes back as it is, with its
    // `redirect_url` dropped. `body` lives in the closure until the transfer ends, as curl reads
    // it in place.
    Hop hop = TW_TRY(perform_once(url, headers, options, &body));
    return std::move(hop.response);
  };
  co_return co_await on_blocking(std::move(transfer));
}

}  // namespace tw::service::http
