// The analytics service's side of a send: the request body as one gzip member, and its POST.
//
// The gzip member is fixed in every byte that does not depend on the body (no name, modification
// time 0, operating system 255), so one body always gives one compressed text.
//
//   auto gz = posthog_gzip(serialized.body);
//   auto sent = co_await posthog_post_event(http, url, std::move(*gz));   // any answer is sent
#pragma once

#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "service/http/http_client.h"
#include "utils/error.h"

namespace tw::service::posthog {

inline constexpr char kGzipEventKey[] = "posthog-gzip-event";
inline constexpr char kGzipFinishKey[] = "posthog-client-gzip-finish";
inline constexpr char kSendEventErrorText[] = "posthog-client send-event-error: ";

// Level 6, 32 KiB window; "posthog-gzip-event" over any failure of the compressor.
Result<std::string> posthog_gzip(std::string_view body);

// POSTs the compressed body with "Content-Encoding: gzip" and "Content-Type: application/json".
// Every answer, whatever its status, counts as delivered; a request that gets no answer fails
// with "posthog-client send-event-error: " and the HTTP client's text.
boost::asio::awaitable<Result<void>> posthog_post_event(http::HttpClient& http, std::string url,
                                                        std::string gzipped_body);

}  // namespace tw::service::posthog
