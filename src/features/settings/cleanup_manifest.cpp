#include "features/settings/cleanup_manifest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <fstream>
#include <sstream>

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
                        {"parentStartTime", script.parent_start_time},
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
    script.parent_start_time = json.at("parentStartTime").get<std::uint64_t>();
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

std::optional<std::uint64_t> cleanup_process_start_time(std::uint32_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  // The name in parentheses may hold blanks and parentheses; the fields after its last ")" do
  // not. The start time is the 22nd field, the 20th after the name.
  const auto name_end = line.rfind(')');
  if (name_end == std::string::npos) return std::nullopt;
  std::istringstream fields(line.substr(name_end + 1));
  std::string field;
  // An ended process whose parent has not reaped it yet has ended all the same.
  if (!(fields >> field) || field == "Z" || field == "X") return std::nullopt;
  for (int i = 1; i < 20; ++i)
    if (!(fields >> field)) return std::nullopt;
  std::uint64_t ticks = 0;
  const auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), ticks);
  if (ec != std::errc() || end != field.data() + field.size()) return std::nullopt;
  return ticks;
}

bool cleanup_marker_is_ours(const fs::path& marker) {
  const uid_t uid = ::getuid();
  struct stat file {};
  struct stat folder {};
  return ::lstat(marker.c_str(), &file) == 0 && S_ISREG(file.st_mode) && file.st_uid == uid &&
         ::lstat(marker.parent_path().c_str(), &folder) == 0 && S_ISDIR(folder.st_mode) &&
         folder.st_uid == uid && (folder.st_mode & (S_IWGRP | S_IWOTH)) == 0;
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
