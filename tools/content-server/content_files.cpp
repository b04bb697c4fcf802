/*
 * Walks a folder tree and reads each regular file into memory as a path, a body and an ETag hashed
 * from that body. The walk gives up at the first error it detects, so a caller gets the full
 * sorted list or an error, not a partial list.
 */
#include "content-server/content_files.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <sstream>
#include <system_error>

#include <fmt/format.h>

namespace tw::tools::content_server {
namespace {

namespace fs = std::filesystem;

Error unreadable(const fs::path& path) {
  return Error(fmt::format("content root unreadable: {}", path.string()));
}

}  // namespace

std::string content_etag(std::string_view body) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned size = 0;
  // SHA-256 sets size to 32, so the loop writes 64 hexadecimal digits and the ETag has 66
  // characters.
  EVP_Digest(body.data(), body.size(), digest.data(), &size, EVP_sha256(), nullptr);
  std::string etag = "\"";
  for (unsigned i = 0; i < size; ++i)
    etag += fmt::format("{:02x}", digest[i]);
  return etag + "\"";
}

Result<std::vector<ContentFile>> content_files_load(const fs::path& root) {
  std::error_code ec;
  // symlink_status does not follow links, so a root that is itself a link is refused, like a
  // missing one.
  if (!fs::is_directory(fs::symlink_status(root, ec))) return fail(unreadable(root));
  std::vector<ContentFile> files;
  // The iterator does not descend into linked folders; linked files are skipped below.
  fs::recursive_directory_iterator it(root, ec);
  if (ec) return fail(unreadable(root));
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) return fail(unreadable(it->path()));
    const fs::file_status status = it->symlink_status(ec);
    if (ec) return fail(unreadable(it->path()));
    if (!fs::is_regular_file(status)) continue;
    std::ifstream in(it->path(), std::ios::binary);
    std::ostringstream body;
    body << in.rdbuf();
    // An empty file sets failbit on body, not on in, so it loads with an empty body.
    if (!in || in.bad()) return fail(unreadable(it->path()));
    ContentFile file;
    file.path = "/" + it->path().lexically_relative(root).generic_string();
    file.body = std::move(body).str();
    file.etag = content_etag(file.body);
    files.push_back(std::move(file));
  }
  // A failed increment makes the iterator the end one, so the loop stops and the error shows up
  // here.
  if (ec) return fail(unreadable(root));
  // Directory iteration has no specified order.
  std::sort(files.begin(), files.end(),
            [](const ContentFile& a, const ContentFile& b) { return a.path < b.path; });
  return files;
}

}  // namespace tw::tools::content_server
