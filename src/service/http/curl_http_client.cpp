#include "service/http/curl_http_client.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cctype>
#include <exception>
#include <memory>
#include <mutex>

namespace tw::service::http {
namespace asio = boost::asio;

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
  bool head_complete = false;
  bool body_too_large = false;
  long status = 0;
  std::vector<Header> headers;
  std::string body;
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    // A new response head (after an interim 1xx answer): start over.
    t->headers.clear();
    t->head_complete = false;
    auto space = line.find(' ');
    t->status = space == std::string_view::npos
                    ? 0
                    : std::atol(std::string(line.substr(space + 1, 3)).c_str());
    return line.size();
  }
  std::string_view content = trim_blanks(line);
  if (content.empty()) {
    if (t->status >= 200) t->head_complete = true;
    return line.size();
  }
  auto colon = content.find(':');
  if (colon != std::string_view::npos) {
    t->headers.emplace_back(std::string(content.substr(0, colon)),
                            std::string(trim_blanks(content.substr(colon + 1))));
  }
  return line.size();
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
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

struct Hop {
  HttpResponse response;
  std::string redirect_url;  // absolute, when the answer is a redirect with a Location
};

Result<Hop> perform_once(const std::string& url, const std::vector<Header>& headers,
                         const CurlHttpClientOptions& options) {
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return fail("http-client-create-failed");
  CURL* h = easy.get();

  std::unique_ptr<curl_slist, SlistDeleter> list;
  for (const auto& [name, value] : headers) {
    // "Name;" is curl's way of sending a header with an empty value.
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    curl_slist* next = curl_slist_append(list.get(), line.c_str());
    if (!next) return fail("http-client-create-failed");
    (void)list.release();
    list.reset(next);
  }

  Transfer t;
  t.max_body = options.max_body_bytes;
  char errbuf[CURL_ERROR_SIZE] = {0};

  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(options.connect_timeout.count()));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(options.total_timeout.count()));
  // Loopback never goes through a proxy.
  curl_easy_setopt(h, CURLOPT_NOPROXY, "127.0.0.1,localhost");
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  if (list) curl_easy_setopt(h, CURLOPT_HTTPHEADER, list.get());

  const CURLcode code = curl_easy_perform(h);
  Hop hop;
  if (code != CURLE_OK) {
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
  if (status == 301 || status == 302 || status == 303 || status == 307 || status == 308) {
    char* location = nullptr;
    if (curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location)
      hop.redirect_url = location;
  }
  return hop;
}

Result<HttpResponse> perform(std::string url, const std::vector<Header>& headers,
                             const CurlHttpClientOptions& options) {
  for (const auto& [name, value] : headers) {
    if (!is_valid_header_value(value))
      return fail(fmt::format("http-header-value-invalid name={}", name));
  }
  TW_TRY(check_url_allowed(url, options));
  for (int redirects = 0;; ++redirects) {
    Hop hop = TW_TRY(perform_once(url, headers, options));
    if (hop.redirect_url.empty()) return std::move(hop.response);
    if (redirects >= options.max_redirects)
      return fail(fmt::format("http-too-many-redirects limit={}", options.max_redirects));
    TW_TRY(tw::context(check_url_allowed(hop.redirect_url, options),
                       "http-redirect-refused status=" + std::to_string(hop.response.status)));
    url = std::move(hop.redirect_url);
  }
}

}  // namespace

bool is_valid_header_value(std::string_view value) {
  for (unsigned char c : value) {
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  }
  return true;
}

std::optional<std::string_view> HttpResponse::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (iequals(n, name)) return std::string_view(v);
  }
  return std::nullopt;
}

Result<> check_url_allowed(const std::string& url, const CurlHttpClientOptions& options) {
  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  if (!u) return fail("http-client-create-failed");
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

asio::awaitable<Result<HttpResponse>> CurlHttpClient::get(std::string url,
                                                          std::vector<Header> headers) {
  // The transfer blocks a thread of the blocking pool; the awaiting coroutine is resumed on its
  // own executor.
  auto initiate = [this, url = std::move(url), headers = std::move(headers)](auto handler) mutable {
    asio::post(blocking_, [options = options_, url = std::move(url), headers = std::move(headers),
                           handler = std::move(handler)]() mutable {
      Result<HttpResponse> result = fail("http-client-failed");
      try {
        result = perform(std::move(url), headers, options);
      } catch (const std::exception& e) {
        result = fail(fmt::format("http-client-failed: {}", e.what()));
      }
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

}  // namespace tw::service::http
