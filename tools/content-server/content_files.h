// The files a content root serves: every regular file below the root, read into memory at start,
// each under its path below the root ("/remote-config/manifest/v1.json") with a strong ETag made
// from its SHA-256. Links are not followed, neither to files nor to folders, so nothing outside
// the root is ever served, and a file changed on disk after the start is served as it was read.
//
//   auto files = TW_TRY(content_files_load("build-run/content-root"));
//   for (const ContentFile& f : files) server.serve(f.path, {.body = f.body, .etag = f.etag});
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "utils/error.h"

namespace tw::tools::content_server {

struct ContentFile {
  std::string path;  // "/" and the path below the root, "/" between its parts
  std::string body;
  std::string etag;  // the quoted lower-case hexadecimal SHA-256 of the body
};

// "\"" + SHA-256 in lower-case hexadecimal + "\"".
std::string content_etag(std::string_view body);

// The root's files in path order; "content root unreadable: {path}" when the root is not a
// folder or a file or folder below it cannot be read.
Result<std::vector<ContentFile>> content_files_load(const std::filesystem::path& root);

}  // namespace tw::tools::content_server
