/*
 * Turns a request body into one gzip member and sends such a member over HTTP. The two steps are
 * independent: the caller compresses first and moves the result into the POST. The compressor
 * works on a stream local to the call, so calls share no state.
 */
#include "service/posthog/client.h"

#include <zlib.h>

#include <array>

namespace tw::service::posthog {

Result<std::string> posthog_gzip(std::string_view body) {
  z_stream stream{};
  // 15 + 16: a 32 KiB window in a gzip wrapper.
  if (deflateInit2(&stream, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    return fail(Error("posthog-client-gzip-init").context(kGzipEventKey));
  // The zeroed struct has null name, comment and extra pointers, so those fields are left out.
  // zlib keeps the pointer, so the struct must live until deflate has run.
  gz_header header{};
  header.time = 0;
  // Without a header of its own the stream would carry the platform's system code, and equal
  // bodies could differ between platforms.
  header.os = 255;
  if (deflateSetHeader(&stream, &header) != Z_OK) {
    deflateEnd(&stream);
    return fail(Error("posthog-client-gzip-header").context(kGzipEventKey));
  }
  std::string out;
  // The bound depends on the stream's settings and header, so it is asked for after both are set;
  // it leaves room to finish in one call.
  out.resize(deflateBound(&stream, static_cast<uLong>(body.size())));
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
  stream.avail_in = static_cast<uInt>(body.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int finished = deflate(&stream, Z_FINISH);
  // avail_out counts the unused tail: a 100-byte buffer with 70 left holds 30 bytes.
  const std::size_t written = out.size() - stream.avail_out;
  deflateEnd(&stream);
  if (finished != Z_STREAM_END) return fail(Error(kGzipFinishKey).context(kGzipEventKey));
  out.resize(written);
  return out;
}

boost::asio::awaitable<Result<void>> posthog_post_event(http::HttpClient& http, std::string url,
                                                        std::string gzipped_body) {
  std::vector<http::Header> headers = {{"Content-Encoding", "gzip"},
                                       {"Content-Type", "application/json"}};
  auto answer = co_await http.post(std::move(url), std::move(headers), std::move(gzipped_body));
  if (!answer) co_return fail(std::string(kSendEventErrorText) + answer.error().full_text());
  co_return Result<void>();
}

}  // namespace tw::service::posthog
