// The single-file service of the local server: one file on disk answered to a GET or HEAD with
// its content type, one byte range and the conditional headers, its bytes read on the blocking
// pool in 64 KiB chunks (never the whole file at once; a range is seeked to).
//
// `serve_file` answers for a path the caller already decided to serve: 405 with Allow "GET,HEAD"
// for other methods, 404 when opening finds no file or is denied, 500 for other open or metadata
// failures, 412 for an If-Unmodified-Since the file is newer than (or any, when the file system
// gives no modification time), 304 for an If-Modified-Since the file is not newer than (both
// compared at whole seconds), then 200, 206 for one satisfiable range, and 416 with Content-Range
// "bytes */{size}" for several ranges (body "Cannot serve multipart range requests") or one that
// cannot be parsed or satisfied (no body). `serve_file_checked` first tests the path: 404 "File
// not found" when its metadata can't be read, 403 "Directory access is not supported" when it is
// not a regular file (plain-text bodies).
//
//   co_return co_await serve_file_checked(rt, "/home/u/video.mp4", request);
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "features/webserver/http.h"
#include "lib/runtime/runtime.h"

namespace tw::features::webserver {

// The read size of a served file.
inline constexpr std::size_t kFileChunkBytes = 65'536;

// The MIME type registered for the file name's extension (compared without regard to case),
// "application/octet-stream" when there is none or it is not in the table.
std::string_view content_type_for_path(std::string_view path);

// An HTTP date (IMF-fixdate, "Sun, 06 Nov 1994 08:49:37 GMT").
std::string http_date(std::chrono::system_clock::time_point time);
// Reads the three forms a recipient accepts (IMF-fixdate, RFC 850, asctime); none otherwise.
std::optional<std::chrono::sys_seconds> parse_http_date(std::string_view text);

// A single byte range, both ends included.
struct ByteRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};
enum class RangeRefusal { kMultiple, kUnsatisfiable };
// The range a Range header value asks of a file of `size` bytes: "bytes=" (unit without regard
// to case) with one first-last, first- or -suffix range, the last byte clamped to the file.
std::expected<ByteRange, RangeRefusal> parse_byte_range(std::string_view value, std::uint64_t size);

boost::asio::awaitable<Response> serve_file(runtime::Runtime& rt, std::string path,
                                            const Request& request);
boost::asio::awaitable<Response> serve_file_checked(runtime::Runtime& rt, std::string path,
                                                    const Request& request);

}  // namespace tw::features::webserver
