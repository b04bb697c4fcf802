// `ErrorResponse` and `webserver_error_response`: the JSON error answers of the local server's
// own routes and filters, {"error": text} written compactly as "application/json".
//
//   co_return webserver_error_response(401, "Invalid bearer token");
//   // 401, {"error":"Invalid bearer token"}
#pragma once

#include <string>
#include <string_view>

#include "features/webserver/http.h"
#include "utils/wire/wire.h"

namespace tw::features::webserver {

struct ErrorResponse {
  std::string error;
  friend bool operator==(const ErrorResponse&, const ErrorResponse&) = default;
};

constexpr auto wire_description(wire::For<ErrorResponse>) {
  using namespace tw::wire;
  return record("ErrorResponse", field("error", &ErrorResponse::error));
}

Response webserver_error_response(unsigned status, std::string_view message);

}  // namespace tw::features::webserver
