// tarnwhistle-remove-data MANIFEST: removes the program's data folders once the program has
// ended. Started detached by "remove all data"; it waits for its marker (the program arms it
// only once everything else has succeeded), then for the program's process to end, then removes
// each folder, links as links, retrying a while, then its marker and its manifest. It never
// reports anything: whatever it cannot remove stays.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "features/settings/cleanup_manifest.h"
#include "zodovud/path/fs.h"

namespace {

namespace fs = std::filesystem;
using tw::features::settings::CleanupScript;

void sleep_ms(std::uint32_t ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// The manifest, when it is a regular file of this user with mode 0600 whose paths are all safe.
std::optional<CleanupScript> read_manifest(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::string text;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::getuid() &&
      (st.st_mode & 07777) == 0600) {
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
      text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  auto script = tw::features::settings::cleanup_manifest_parse(text);
  if (!script) return std::nullopt;
  if (!tw::features::settings::cleanup_path_is_safe(script->marker_path) ||
      !tw::features::settings::cleanup_path_is_safe(script->manifest_path) ||
      script->manifest_path != fs::path(path))
    return std::nullopt;
  for (const auto& p : script->paths)
    if (!tw::features::settings::cleanup_path_is_safe(p)) return std::nullopt;
  return *script;
}

bool is_plain_file(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool present(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

void remove_with_retries(const fs::path& path, const CleanupScript& script) {
  for (std::uint32_t i = 0; i < script.delete_retry_ticks; ++i) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return;
    if (S_ISDIR(st.st_mode)) {
      (void)tw::zodovud::path::blocking::remove_dir_all(path.string());
    } else {
      ::unlink(path.c_str());
    }
    if (!present(path)) return;
    sleep_ms(script.delete_retry_poll_ms);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const auto script = read_manifest(argv[1]);
  if (!script) return 1;
  // At once: should the program end before this, there is nothing to wait for.
  const int parent = static_cast<int>(::syscall(SYS_pidfd_open, script->parent_pid, 0));

  std::uint32_t ticks = 0;
  while (!is_plain_file(script->marker_path) && ticks < script->marker_wait_ticks) {
    ++ticks;
    sleep_ms(script->marker_wait_poll_ms);
  }
  if (!is_plain_file(script->marker_path)) {
    ::unlink(script->manifest_path.c_str());
    return 0;
  }
  if (parent >= 0) {
    pollfd p{.fd = parent, .events = POLLIN, .revents = 0};
    while (::poll(&p, 1, static_cast<int>(script->parent_poll_ms)) == 0 ||
           (p.revents == 0 && errno == EINTR)) {
    }
    ::close(parent);
  }
  for (const auto& path : script->paths)
    remove_with_retries(path, *script);
  ::unlink(script->marker_path.c_str());
  ::unlink(script->manifest_path.c_str());
  return 0;
}
