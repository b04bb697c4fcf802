/*
 * Turns a signed query into one file path and answers with that file. fsproxy_handle_request
 * checks that the query was read, then its signature, and only then asks fsproxy_resolve_path for
 * the path, so a refused request looks nothing up. The path comes from the tracked files, a frame
 * directory plus the number read by fsproxy_parse_index, or the app's resource folder. Whether the
 * file exists is left to the file service.
 */
#include "features/fsproxy/handler.h"

#include <charconv>
#include <filesystem>
#include <utility>

#include <fmt/format.h>

#include "features/mf/handler.h"
#include "features/webserver/serve_file.h"
#include "platform/shell/app.h"
#include "platform/shell/path_resolver.h"
#include "platform/shell/shell.h"

namespace tw::features::fsproxy {
namespace {

namespace asio = boost::asio;
using webserver::Response;

std::optional<mf::MediaFile> tracked_file(const FsProxyHandlerState& state, const std::string& id) {
  // Without a media-file handler an id is simply not found, the same answer as for an unknown id.
  if (!state.media_files) return std::nullopt;
  return mf::media_files_handler_get_file(*state.media_files, id);
}

std::string frame_path(const std::string& directory, std::string name) {
  return (std::filesystem::path(directory) / std::move(name)).string();
}

}  // namespace

Result<std::uint64_t> fsproxy_parse_index(const FsProxyQuery& query) {
  if (!query.index) return fail("query-index-required");
  std::string_view digits = *query.index;
  // from_chars takes no leading "+", so one is removed here: "+7" gives 7, while "++7" leaves "+7"
  // and fails the digit test.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  const auto parse_error = [](std::string_view reason) {
    return fail(fmt::format("{}{}", kNumberParseErrorPrefix, reason));
  };
  if (digits.empty()) return parse_error("no digits in the number");
  for (char c : digits)
    if (c < '0' || c > '9') return parse_error("invalid digit in the number");
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // 18446744073709551615 is the largest index that passes; one more ends here.
  if (ec == std::errc::result_out_of_range) return parse_error("number too large for 64 bits");
  if (ec != std::errc() || end != digits.data() + digits.size())
    return parse_error("invalid digit in the number");
  return value;
}

Result<std::string> fsproxy_resolve_path(const FsProxyHandlerState& state,
                                         const FsProxyQuery& query) {
  switch (query.request_type) {
    case FsProxyRequestType::kInputFile: {
      if (!query.id) return fail("query-id-required");
      auto file = tracked_file(state, *query.id);
      if (!file) return fail("input-file-not-found");
      return std::move(file->input_path);
    }
    case FsProxyRequestType::kInputFileThumbnail: {
      if (!query.id) return fail("query-id-required");
      auto file = tracked_file(state, *query.id);
      if (!file || !file->thumbnail_path) return fail("input-file-or-thumbnail-not-found");
      return std::move(*file->thumbnail_path);
    }
    case FsProxyRequestType::kVideoTrimmerFrame: {
      const std::uint64_t index = TW_TRY(fsproxy_parse_index(query));
      // The width is a minimum: 7 gives "thumbnail_007.jpg" and 1234 gives "thumbnail_1234.jpg".
      // The name is built from the parsed number, so no text of the request enters the path.
      return frame_path(state.video_trimmer_frames_directory,
                        fmt::format("thumbnail_{:03}.jpg", index));
    }
    case FsProxyRequestType::kGifPlayerFrame: {
      const std::uint64_t index = TW_TRY(fsproxy_parse_index(query));
      return frame_path(state.gif_player_frames_directory, fmt::format("frame_{:04}.png", index));
    }
    case FsProxyRequestType::kResource: {
      if (!query.resource_path) return fail("query-resource-path-required");
      // The state holds the app weakly; this lock keeps it alive while the path is resolved.
      const auto app = state.app.lock();
      if (!app) return fail("fsproxy-app-unavailable");
      return platform::shell::resolve_resource_path(*app, *query.resource_path);
    }
  }
  return fail("request-type-serialize-error");
}

// `state` and `request` are references used across a suspension, so the caller must keep both
// alive until the response is ready. The query lives in the coroutine itself.
asio::awaitable<Response> fsproxy_handle_request(const FsProxyHandlerState& state,
                                                 Result<FsProxyQuery> query,
                                                 webserver::Request& request) {
  if (!query)
    co_return Response::plain(400, fmt::format("{}{}", kQueryErrorPrefix, query.error().message()));
  // Tested before the lookup, so that an unsigned request gets the same 403 whether or not its id
  // is tracked.
  if (!fsproxy_signature_valid(*query, state.secret))
    co_return Response::plain(403, "Invalid signature");
  auto path = fsproxy_resolve_path(state, *query);
  if (!path) co_return Response::plain(404, path.error().message());
  co_return co_await webserver::serve_file_checked(platform::shell::async_runtime(),
                                                   std::move(*path), request);
}

}  // namespace tw::features::fsproxy
