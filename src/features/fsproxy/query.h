// What a file-proxy URL asks for, and the check of its signature.
//
// `fsproxy_read_query` reads the query as application/x-www-form-urlencoded (percent escapes
// decoded, "+" a blank), members in any order, unknown members ignored; a required member
// missing, a known member given twice or an unknown request type fails with a description that
// names the member or the value. `fsproxy_signature_valid` recomputes the HMAC-SHA256 of the
// signed text ("timestamp", t, "secret", s, "request_type", type, then the name and value of each
// present `id`, `index`, `resource_path`, all joined with "_") and compares it with `xxx` in
// constant time. The timestamp is never compared with the clock: a URL holds for the whole run.
//
//   auto query =
//   fsproxy_read_query("request_type=RESOURCE&resource_path=a.png&xxx=..&timestamp=1"); if (query
//   && fsproxy_signature_valid(*query, state.secret)) ...
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "utils/error.h"

namespace tw::features::fsproxy {

enum class FsProxyRequestType {
  kInputFile,
  kInputFileThumbnail,
  kVideoTrimmerFrame,
  kGifPlayerFrame,
  kResource,
};

// "INPUT_FILE", "INPUT_FILE_THUMBNAIL", "VIDEO_TRIMMER_FRAME", "GIF_PLAYER_FRAME", "RESOURCE".
std::string_view fsproxy_request_type_name(FsProxyRequestType type);

struct FsProxyQuery {
  FsProxyRequestType request_type = FsProxyRequestType::kInputFile;
  std::string xxx;
  std::string timestamp;
  std::optional<std::string> id;
  std::optional<std::string> index;
  std::optional<std::string> resource_path;
};

// The query part of a request target (after the '?'; empty when there is none).
Result<FsProxyQuery> fsproxy_read_query(std::string_view query);

// "timestamp_{t}_secret_{s}_request_type_{type}" and "_{name}_{value}" for each present member.
// It holds the secret: never log it.
std::string fsproxy_signed_text(const FsProxyQuery& query, std::string_view secret);
bool fsproxy_signature_valid(const FsProxyQuery& query, std::string_view secret);

}  // namespace tw::features::fsproxy
