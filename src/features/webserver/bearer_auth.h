// `httpapi_bearer_auth`: the route layer that lets a request through only when its first
// Authorization header carries the user's automation API secret as a bearer token.
//
// The header is checked first, in this order, each refusal naming its reason:
// "missing_authorization_header", "authorization_header_not_utf8" (a byte outside 32 to 126
// other than a tab), "unsupported_authorization_scheme" (no blank, or a scheme other than
// "Bearer" in any letter case), "empty_bearer_token"; then the secret is read from the settings
// store, anew for every request, and compared with the token (everything after the first blank,
// untrimmed): "token_mismatch". Every refusal answers 401 with WWW-Authenticate "Bearer" and
// {"error":"Invalid bearer token"} and is reported once as "httpapi-bearer-auth-unauthorized"
// with {"reason": reason}. A secret that cannot be read answers 500 {"error":"Failed to verify
// bearer token"}, reported as "httpapi-bearer-auth-secret-load-error" with {} and the store's
// error, whose texts name keys, never values.
//
// The comparison takes the same time whatever the token holds: the lengths first, then
// CRYPTO_memcmp over the equal-length texts. Neither the token nor the secret reaches a log, a
// report or an answer.
//
//   router.route_layer(httpapi_bearer_auth_layer(app));
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "features/webserver/router.h"
#include "platform/shell/app.h"

namespace tw::features::webserver {

struct BearerHeader {
  std::optional<std::string_view> token;  // when the header passes
  std::string_view refusal;               // the reason otherwise
};

// The header steps of the check, on the first Authorization header's value (none: absent).
BearerHeader bearer_header_token(std::optional<std::string_view> value);

// True exactly when the texts are equal, byte for byte; its time depends on the lengths only.
bool bearer_token_matches(std::string_view token, std::string_view secret);

// The layer over `inner`; the secret is read through the application's settings store.
HandlerPtr httpapi_bearer_auth(std::weak_ptr<platform::shell::App> app, HandlerPtr inner);
Layer httpapi_bearer_auth_layer(std::weak_ptr<platform::shell::App> app);

}  // namespace tw::features::webserver
