/*
 * Builds the JSON error answer by writing the message through the wire description of
 * `ErrorResponse`.
 */
#include "features/webserver/error_response.h"

namespace tw::features::webserver {

Response webserver_error_response(unsigned status, std::string_view message) {
  return Response::text(status, "application/json",
                        wire::write_json(ErrorResponse{std::string(message)}));
}

}  // namespace tw::features::webserver
