// The file proxy's request handler: a signed URL turned into exactly one file and answered by the
// local server's single-file service.
//
// The first failure answers, in this order: a query that can't be read is 400
// "http-query-error={description}"; a signature that doesn't match is 403 "Invalid signature";
// a path that can't be resolved for the request type is 404 with the failure's outermost text
// ("query-id-required", "input-file-not-found", "number-parse-error=...", ...); then
// `serve_file_checked` tests the path and serves it. Each request type has its one path: the
// tracked file's input path or thumbnail, "thumbnail_" + at least 3 digits + ".jpg" in the
// trimmer's frame directory, "frame_" + at least 4 digits + ".png" in the GIF player's, or the
// resource path resolved inside the resource folder. Nothing is reported and no state changes.
//
//   auto query = fsproxy_read_query(query_text);
//   co_return co_await fsproxy_handle_request(state, std::move(query), request);
#pragma once

#include <cstdint>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "features/fsproxy/query.h"
#include "features/fsproxy/runtime_state.h"
#include "features/webserver/http.h"
#include "utils/error.h"

namespace tw::features::fsproxy {

inline constexpr char kQueryErrorPrefix[] = "http-query-error=";
inline constexpr char kNumberParseErrorPrefix[] = "number-parse-error=";

// `index` as an unsigned 64-bit decimal: an optional "+" and then only digits 0-9.
// "query-index-required" when absent, "number-parse-error={reason}" otherwise.
Result<std::uint64_t> fsproxy_parse_index(const FsProxyQuery& query);

// The one file a signed query names, as text; the 404 keys of the handler otherwise.
Result<std::string> fsproxy_resolve_path(const FsProxyHandlerState& state,
                                         const FsProxyQuery& query);

boost::asio::awaitable<webserver::Response> fsproxy_handle_request(const FsProxyHandlerState& state,
                                                                   Result<FsProxyQuery> query,
                                                                   webserver::Request& request);

}  // namespace tw::features::fsproxy
