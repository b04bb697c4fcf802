/*
 * Wraps a handler in a check that either answers by itself or passes the request on. The header is
 * judged first, without the store, so a malformed request costs no settings read. Refusals from
 * both the header steps and the comparison go through one helper, so the client sees the same
 * answer and only the report tells them apart.
 */
#include "features/webserver/bearer_auth.h"

#include <openssl/crypto.h>

#include "features/analytics/report.h"
#include "features/usersettings/embedded_webserver_store.h"
#include "features/usersettings/storage.h"
#include "features/webserver/error_response.h"

namespace tw::features::webserver {
namespace asio = boost::asio;

namespace {

constexpr std::string_view kMissing = "missing_authorization_header";
constexpr std::string_view kNotText = "authorization_header_not_utf8";
constexpr std::string_view kScheme = "unsupported_authorization_scheme";
constexpr std::string_view kEmpty = "empty_bearer_token";
constexpr std::string_view kMismatch = "token_mismatch";

Response refuse(std::string_view reason) {
  analytics::report_non_fatal_error("httpapi-bearer-auth-unauthorized", Error(std::string(reason)),
                                    nlohmann::json{{"reason", std::string(reason)}});
  Response r = webserver_error_response(401, "Invalid bearer token");
  r.set_header("www-authenticate", "Bearer");
  return r;
}

class BearerAuth final : public Handler {
 public:
  BearerAuth(std::weak_ptr<platform::shell::App> app, HandlerPtr inner)
      : app_(std::move(app)), inner_(std::move(inner)) {}

  asio::awaitable<Response> handle(Request& request) const override {
    const BearerHeader header = bearer_header_token(request.header("authorization"));
    if (!header.token) co_return refuse(header.refusal);
    // Held by the coroutine across the `co_await` below, so the application cannot go away during
    // the read.
    auto app = app_.lock();
    // Starts as an error, so an application that is gone ends in the 500 branch without a case of
    // its own.
    Result<std::string> secret = fail("app-not-running");
    if (app) {
      const auto store = app->state<usersettings::storage::Storage>();
      secret =
          co_await usersettings::storage::usersettings_get_embedded_webserver_api_secret(*store);
    }
    if (!secret) {
      analytics::report_non_fatal_error("httpapi-bearer-auth-secret-load-error", secret.error(),
                                        nlohmann::json::object());
      co_return webserver_error_response(500, "Failed to verify bearer token");
    }
    // Compared before the next line overwrites the secret with zero bytes.
    const bool matches = bearer_token_matches(*header.token, *secret);
    std::fill(secret->begin(), secret->end(), '\0');
    if (!matches) co_return refuse(kMismatch);
    co_return co_await inner_->handle(request);
  }

 private:
  // Weak, so the router's handlers do not keep the application alive.
  std::weak_ptr<platform::shell::App> app_;
  HandlerPtr inner_;
};

}  // namespace

BearerHeader bearer_header_token(std::optional<std::string_view> value) {
  if (!value) return {std::nullopt, kMissing};
  // Runs before the scheme test, so "Basic\xFF" is refused as not text rather than for its scheme.
  for (unsigned char c : *value)
    if ((c < 32 || c > 126) && c != '\t') return {std::nullopt, kNotText};
  const auto blank = value->find(' ');
  if (blank == std::string_view::npos || !iequals(value->substr(0, blank), "Bearer"))
    return {std::nullopt, kScheme};
  // A view into the header value, valid only as long as that text. "bearer  abc " yields " abc ".
  const std::string_view token = value->substr(blank + 1);
  if (token.empty()) return {std::nullopt, kEmpty};
  return {token, {}};
}

bool bearer_token_matches(std::string_view token, std::string_view secret) {
  if (token.size() != secret.size()) return false;
  // Not reached from `handle`, whose tokens are never empty; an empty stored secret therefore
  // matches no request.
  if (token.empty()) return true;
  return CRYPTO_memcmp(token.data(), secret.data(), token.size()) == 0;
}

HandlerPtr httpapi_bearer_auth(std::weak_ptr<platform::shell::App> app, HandlerPtr inner) {
  return std::make_shared<const BearerAuth>(std::move(app), std::move(inner));
}

Layer httpapi_bearer_auth_layer(std::weak_ptr<platform::shell::App> app) {
  return [app = std::move(app)](HandlerPtr inner) {
    // Copies `app` instead of moving it, so one layer can wrap several handlers.
    return httpapi_bearer_auth(app, std::move(inner));
  };
}

}  // namespace tw::features::webserver
