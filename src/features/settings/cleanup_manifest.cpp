#include "features/settings/cleanup_manifest.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <nlohmann/json.hpp>

namespace tw::features::settings {
namespace fs = std::filesystem;

std::string cleanup_manifest_text(const CleanupScript& script) {
  nlohmann::json paths = nlohmann::json::array();
  for (const auto& p : script.paths)
    paths.push_back(p.string());
  return nlohmann::json{{"markerPath", script.marker_path.string()},
                        {"manifestPath", script.manifest_path.string()},
                        {"parentPid", script.parent_pid},
                        {"paths", std::move(paths)},
                        {"markerWaitTicks", script.marker_wait_ticks},
                        {"markerWaitPollMs", script.marker_wait_poll_ms},
                        {"parentPollMs", script.parent_poll_ms},
                        {"deleteRetryTicks", script.delete_retry_ticks},
                        {"deleteRetryPollMs", script.delete_retry_poll_ms}}
      .dump();
}

Result<CleanupScript> cleanup_manifest_parse(std::string_view text) {
  const auto json = nlohmann::json::parse(text, nullptr, false);
  if (!json.is_object()) return fail("cleanup-manifest-not-an-object");
  try {
    CleanupScript script;
    script.marker_path = json.at("markerPath").get<std::string>();
    script.manifest_path = json.at("manifestPath").get<std::string>();
    script.parent_pid = json.at("parentPid").get<std::uint32_t>();
    for (const auto& p : json.at("paths"))
      script.paths.emplace_back(p.get<std::string>());
    script.marker_wait_ticks = json.at("markerWaitTicks").get<std::uint32_t>();
    script.marker_wait_poll_ms = json.at("markerWaitPollMs").get<std::uint32_t>();
    script.parent_poll_ms = json.at("parentPollMs").get<std::uint32_t>();
    script.delete_retry_ticks = json.at("deleteRetryTicks").get<std::uint32_t>();
    script.delete_retry_poll_ms = json.at("deleteRetryPollMs").get<std::uint32_t>();
    return script;
  } catch (const nlohmann::json::exception& e) {
    return fail(std::string("cleanup-manifest-invalid ") + e.what());
  }
}

bool cleanup_path_is_safe(const fs::path& path) {
  if (!path.is_absolute() || path.relative_path().empty()) return false;
  for (const auto& component : path)
    if (component == "." || component == "..") return false;
  return true;
}

Result<void> cleanup_file_create(const fs::path& path, std::string_view text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail(Error::last_os());
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      const Error error = Error::last_os();
      ::close(fd);
      return fail(error);
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::close(fd) != 0) return fail(Error::last_os());
  return {};
}

}  // namespace tw::features::settings
